#include "velmora/delivery/onebot_chat_delivery.h"

namespace velmora::delivery {

std::string oneBotTarget(std::int64_t groupId) {
    return std::string(kOneBotTargetPrefix) + std::to_string(groupId);
}

OneBotChatDelivery::OneBotChatDelivery(ChatDelivery& windows, onebot::OneBotClient& client,
                                       const form::OperationLog& log)
    : windows_(windows), client_(client), log_(log) {}

void OneBotChatDelivery::deliverToWeChatGroup(std::string_view windowHandle,
                                              std::string_view text, const Bytes& picture,
                                              const WaitControl& control) {
    windows_.deliverToWeChatGroup(windowHandle, text, picture, control);
}

void OneBotChatDelivery::sendWeChatLine(std::string_view windowHandle, std::string_view text,
                                        const WaitControl& control) {
    windows_.sendWeChatLine(windowHandle, text, control);
}

void OneBotChatDelivery::deliverToQQGroup(QQGroupTarget group, std::string_view text,
                                          const Bytes& picture, const WaitControl& control) {
    if (!sendToGroup(group.target, text, picture, control))
        windows_.deliverToQQGroup(group, text, picture, control);
}

void OneBotChatDelivery::sendQQLine(QQGroupTarget group, std::string_view text,
                                    const WaitControl& control) {
    if (!sendToGroup(group.target, text, {}, control))
        windows_.sendQQLine(group, text, control);
}

bool OneBotChatDelivery::sendToGroup(std::string_view target, std::string_view text,
                                     const Bytes& picture, const WaitControl& control) {
    if (!target.starts_with(kOneBotTargetPrefix))
        return false;
    const std::string_view number = target.substr(kOneBotTargetPrefix.size());
    std::int64_t groupId = 0;
    if (!onebot::parseGroupId(number, groupId)) {
        log_.appendLog("OneBot发送失败：群号无效 " + std::string(number));
        return true;
    }
    if (control.endRequested())
        return true;
    if (text.empty() && picture.empty()) {
        log_.appendLog("OneBot发送跳过：群" + std::string(number) + "没有可发送的内容");
        return true;
    }
    const onebot::CallResult r = client_.call(
        "send_group_msg", onebot::sendGroupMessageParams(groupId, text, picture), &control);
    if (!r.ok)
        log_.appendLog("OneBot发送失败：群" + std::string(number) + " " + r.error);
    return true;
}

}  // namespace velmora::delivery
