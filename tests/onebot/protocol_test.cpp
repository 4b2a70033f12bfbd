#include "velmora/onebot/protocol.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmora::onebot {
namespace {

TEST(OneBotProtocol, GroupMessagesBecomeTheTextThePlugInSees) {
    const struct {
        const char* frame;
        std::int64_t group;
        std::int64_t user;
        const char* text;
    } cases[] = {
        // Segments: the picture code first, text unchanged (no escaping of links).
        {R"({"post_type":"message","message_type":"group","group_id":4000000001,"user_id":789,)"
         R"("message":[{"type":"image","data":{"url":"http://h/p.jpg","file":"ABC.jpg"}},)"
         R"({"type":"text","data":{"text":"券 https://x/?a=1&b=[2]"}},{"type":"at","data":{"qq":"42"}},)"
         R"({"type":"face","data":{"id":"14"}}]})",
         4000000001, 789,
         "[CQ:image,file=ABC.jpg,url=http://h/p.jpg]券 "
         "https://x/?a=1&b=[2][CQ:at,qq=42][CQ:face,id=14]"},
        // A CQ string is taken as it is; numbers may come as text.
        {R"({"post_type":"message","message_type":"group","group_id":"123","user_id":"456",)"
         R"("message":"[CQ:image,file=a.jpg]hello &amp;"})",
         123, 456, "[CQ:image,file=a.jpg]hello &amp;"},
        // An anonymous member is the anonymous number, whatever user_id says.
        {R"({"post_type":"message","message_type":"group","group_id":1,"user_id":80000000,)"
         R"("anonymous":{"id":1,"name":"x","flag":"f"},"message":"hi"})",
         1, kAnonymousUser, "hi"},
    };
    for (const auto& c : cases) {
        const Incoming in = decodeIncoming(c.frame);
        ASSERT_EQ(in.kind, Incoming::GroupMessageEvent) << c.frame;
        EXPECT_EQ(in.message.groupId, c.group);
        EXPECT_EQ(in.message.userId, c.user);
        EXPECT_EQ(in.message.text, c.text);
    }
}

TEST(OneBotProtocol, AnswersOtherEventsAndNoise) {
    const Incoming failed = decodeIncoming(
        R"({"status":"failed","retcode":100,"msg":"GROUP_NOT_FOUND","wording":"群不存在","data":null,"echo":"velmora-7"})");
    ASSERT_EQ(failed.kind, Incoming::Answer);
    EXPECT_EQ(failed.answer.echo, "velmora-7");
    EXPECT_FALSE(failed.answer.ok());
    EXPECT_EQ(describeFailure(failed.answer), "retcode=100 GROUP_NOT_FOUND 群不存在");

    const Incoming list = decodeIncoming(
        R"({"status":"ok","retcode":0,"echo":"e","data":[{"group_id":4000000001,"group_name":"三群"},{"group_name":"无号"},{"group_id":"12","group_name":"十二"}]})");
    ASSERT_EQ(list.kind, Incoming::Answer);
    EXPECT_TRUE(list.answer.ok());
    const auto groups = parseGroupList(list.answer.dataJson);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].id, 4000000001);
    EXPECT_EQ(groups[0].name, "三群");
    EXPECT_EQ(groups[1].id, 12);

    for (const char* other :
         {R"({"post_type":"meta_event","meta_event_type":"heartbeat"})",
          R"({"post_type":"message","message_type":"private","user_id":1,"message":"x"})",
          R"({"post_type":"message","message_type":"group","message":"no group"})"})
        EXPECT_EQ(decodeIncoming(other).kind, Incoming::OtherEvent) << other;
    for (const char* noise : {"", "[]", "not json", "{\"a\":1}", "{\"retcode\":"})
        EXPECT_EQ(decodeIncoming(noise).kind, Incoming::Invalid) << noise;
}

std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(OneBotProtocol, FramesNestedPastTheLimitAreRefusedUnread) {
    // The hostile frames of a host: deep in an answer's data, in its echo,
    // and in an unsolicited group message. Each used to overflow the stack.
    const std::string frames[] = {
        R"({"status":"ok","retcode":0,"echo":"e","data":)" + nested(100'000) + "}",
        R"({"status":"ok","retcode":0,"echo":)" + nested(1'000'000) + "}",
        R"({"post_type":"message","message_type":"group","group_id":1,"user_id":2,"message":[)"
        R"({"type":"at","data":{"qq":)" +
            nested(1'000'000) + "}}]}",
        // Just past the limit.
        R"({"status":"ok","retcode":0,"echo":"e","data":)" + nested(kMaxFrameDepth) + "}",
    };
    for (const std::string& frame : frames)
        EXPECT_EQ(decodeIncoming(frame).kind, Incoming::OverLimit) << frame.substr(0, 60);
    EXPECT_TRUE(parseGroupList(nested(100'000)).empty());

    // Within the limit (brackets inside strings do not count) it is read.
    const Incoming deepest = decodeIncoming(R"({"status":"ok","retcode":0,"echo":"[[[[","data":)" +
                                            nested(kMaxFrameDepth - 1) + "}");
    ASSERT_EQ(deepest.kind, Incoming::Answer);
    EXPECT_EQ(deepest.answer.echo, "[[[[");
    EXPECT_EQ(decodeIncoming(std::string(kMaxFrameBytes + 1, ' ')).kind, Incoming::OverLimit);
}

TEST(OneBotProtocol, SendGroupMessageCarriesThePictureAsBase64AndTheText) {
    const Bytes picture("\x89PNG\r\n\x1a\n\x00\xff", 10);
    const auto params = nlohmann::json::parse(sendGroupMessageParams(4000000001, "文案", picture));
    EXPECT_EQ(params["group_id"], 4000000001);
    ASSERT_EQ(params["message"].size(), 2u);
    EXPECT_EQ(params["message"][0]["type"], "image");
    EXPECT_EQ(params["message"][0]["data"]["file"], "base64://iVBORw0KGgoA/w==");
    EXPECT_EQ(params["message"][1]["data"]["text"], "\n文案");

    const auto textOnly = nlohmann::json::parse(sendGroupMessageParams(5, "line", {}));
    ASSERT_EQ(textOnly["message"].size(), 1u);
    EXPECT_EQ(textOnly["message"][0]["data"]["text"], "line");

    const auto action = nlohmann::json::parse(encodeAction("get_group_list", "{}", "velmora-1"));
    EXPECT_EQ(action["action"], "get_group_list");
    EXPECT_TRUE(action["params"].is_object());
    EXPECT_EQ(action["echo"], "velmora-1");
}

}  // namespace
}  // namespace velmora::onebot
