#include "velmora/onebot/protocol.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace velmora::onebot {
namespace {

using nlohmann::json;

std::string base64Encode(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                       (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                       std::uint8_t(bytes[i + 2]);
        out += kDigits[(n >> 18) & 63];
        out += kDigits[(n >> 12) & 63];
        out += kDigits[(n >> 6) & 63];
        out += kDigits[n & 63];
    }
    if (i < bytes.size()) {
        std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += kDigits[(n >> 18) & 63];
        out += kDigits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Over the size or nesting bound: refused before the parser runs, since
// printing and walking a document recurse once per level.
bool withinBounds(std::string_view text) {
    return text.size() <= kMaxFrameBytes && json_nesting_within(text, kMaxFrameDepth);
}

json parse(std::string_view text) {
    if (!withinBounds(text))
        return json(json::value_t::discarded);
    return json::parse(text, nullptr, false);
}

// A number given as a number or as decimal text (hosts differ).
bool number(const json& value, std::int64_t& out) {
    if (value.is_number_integer()) {
        out = value.is_number_unsigned() ? static_cast<std::int64_t>(value.get<std::uint64_t>())
                                         : value.get<std::int64_t>();
        return true;
    }
    if (value.is_string())
        return parseGroupId(value.get_ref<const std::string&>(), out);
    return false;
}

std::string textOf(const json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return {};
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string segmentText(const json& segments) {
    std::string out;
    for (const json& segment : segments) {
        if (!segment.is_object())
            continue;
        const auto type = segment.find("type");
        if (type == segment.end() || !type->is_string())
            continue;
        const auto data = segment.find("data");
        const bool hasData = data != segment.end() && data->is_object();
        if (*type == "text") {
            if (hasData) {
                const auto t = data->find("text");
                if (t != data->end())
                    out += textOf(*t);
            }
            continue;
        }
        out += "[CQ:" + type->get<std::string>();
        if (hasData) {
            // The picture's file first, where the plug-in's filter looks for it.
            if (*type == "image" && data->contains("file"))
                out += ",file=" + textOf((*data)["file"]);
            for (const auto& [key, value] : data->items()) {
                if (*type == "image" && key == "file")
                    continue;
                out += "," + key + "=" + textOf(value);
            }
        }
        out += "]";
    }
    return out;
}

}  // namespace

bool parseGroupId(std::string_view text, std::int64_t& id) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return false;
    id = value;
    return true;
}

std::string segmentsToText(std::string_view segmentsJson) {
    const json segments = parse(segmentsJson);
    return segments.is_array() ? segmentText(segments) : std::string();
}

Incoming decodeIncoming(std::string_view frame) {
    Incoming in;
    if (!withinBounds(frame)) {
        in.kind = Incoming::OverLimit;
        return in;
    }
    const json doc = parse(frame);
    if (!doc.is_object())
        return in;
    if (!doc.contains("post_type")) {
        if (!doc.contains("retcode") && !doc.contains("status"))
            return in;
        in.kind = Incoming::Answer;
        ActionAnswer& a = in.answer;
        if (const auto echo = doc.find("echo"); echo != doc.end())
            a.echo = textOf(*echo);
        if (const auto status = doc.find("status"); status != doc.end())
            a.status = textOf(*status);
        if (const auto retcode = doc.find("retcode"); retcode != doc.end())
            number(*retcode, a.retcode);
        if (const auto msg = doc.find("msg"); msg != doc.end())
            a.msg = textOf(*msg);
        if (const auto wording = doc.find("wording"); wording != doc.end())
            a.wording = textOf(*wording);
        const auto data = doc.find("data");
        a.dataJson = data == doc.end() ? std::string("null")
                                       : data->dump(-1, ' ', false, json::error_handler_t::replace);
        return in;
    }
    in.kind = Incoming::OtherEvent;
    if (doc.value("post_type", json()) != "message" || doc.value("message_type", json()) != "group")
        return in;
    GroupMessage& m = in.message;
    if (!number(doc.value("group_id", json()), m.groupId))
        return in;
    const json anonymous = doc.value("anonymous", json());
    if (!anonymous.is_null() && !(anonymous.is_boolean() && !anonymous.get<bool>()))
        m.userId = kAnonymousUser;
    else if (!number(doc.value("user_id", json()), m.userId))
        return in;
    const json message = doc.value("message", json());
    if (message.is_string())
        m.text = message.get<std::string>();
    else if (message.is_array())
        m.text = segmentText(message);
    else if (const auto raw = doc.find("raw_message"); raw != doc.end() && raw->is_string())
        m.text = raw->get<std::string>();
    else
        return in;
    in.kind = Incoming::GroupMessageEvent;
    return in;
}

std::string encodeAction(std::string_view action, std::string_view paramsJson,
                         std::string_view echo) {
    json params = parse(paramsJson);
    if (!params.is_object())
        params = json::object();
    const json doc = {{"action", std::string(action)},
                      {"params", std::move(params)},
                      {"echo", std::string(echo)}};
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string sendGroupMessageParams(std::int64_t groupId, std::string_view text,
                                   const Bytes& picture) {
    json message = json::array();
    if (!picture.empty())
        message.push_back(
            {{"type", "image"}, {"data", {{"file", "base64://" + base64Encode(picture)}}}});
    if (!text.empty()) {
        // The text starts on the line below the picture, as in the chat window.
        const std::string line = picture.empty() ? std::string(text) : "\n" + std::string(text);
        message.push_back({{"type", "text"}, {"data", {{"text", line}}}});
    }
    const json params = {{"group_id", groupId}, {"message", std::move(message)}};
    return params.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<GroupInfo> parseGroupList(std::string_view dataJson) {
    std::vector<GroupInfo> out;
    const json data = parse(dataJson);
    if (!data.is_array())
        return out;
    for (const json& entry : data) {
        if (!entry.is_object())
            continue;
        GroupInfo g;
        if (!number(entry.value("group_id", json()), g.id))
            continue;
        g.name = textOf(entry.value("group_name", json()));
        out.push_back(std::move(g));
    }
    return out;
}

std::string describeFailure(const ActionAnswer& answer) {
    std::string out = "retcode=" + std::to_string(answer.retcode);
    if (!answer.msg.empty())
        out += " " + answer.msg;
    if (!answer.wording.empty())
        out += " " + answer.wording;
    return out;
}

}  // namespace velmora::onebot
