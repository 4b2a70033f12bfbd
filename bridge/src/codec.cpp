#include "velmora/bridge/codec.h"

#include <algorithm>
#include <charconv>

#include "velmora/common/gbk.h"

namespace velmora::bridge {
namespace {

constexpr std::string_view kColon = "：";

void putU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

std::uint32_t getU32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

// Ids are four characters on the wire whatever the caller hands over.
std::string fourChars(std::string_view id) {
    std::string out(id.substr(0, 4));
    out.resize(4, '0');
    return out;
}

}  // namespace

std::string formatId(unsigned number) {
    std::string out(4, '0');
    number %= 10000;
    for (int i = 3; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>('0' + number % 10);
        number /= 10;
    }
    return out;
}

Bytes frameUnit(std::string_view id, std::string_view data) {
    const std::string tag = fourChars(id);
    Bytes out;
    out.reserve(data.size() + 32);
    out += "<Msg";
    out += tag;
    out += '>';
    out += std::to_string(data.size());
    out += "</Msg";
    out += tag;
    out += '>';
    out += data;
    return out;
}

Bytes encodeHeader(const PacketHeader& header) {
    Bytes out;
    out.reserve(kHeaderSize);
    out += kMagic;
    out += fourChars(header.id);
    putU32(out, header.totalLength);
    putU32(out, header.fragment);
    putU32(out, header.payloadLength);
    return out;
}

std::optional<PacketHeader> decodeHeader(std::string_view bytes) {
    if (bytes.size() < kHeaderSize || bytes.substr(0, 4) != kMagic)
        return std::nullopt;
    PacketHeader h;
    h.id = std::string(bytes.substr(4, 4));
    h.totalLength = getU32(bytes, 8);
    h.fragment = getU32(bytes, 12);
    h.payloadLength = getU32(bytes, 16);
    return h;
}

void appendPackets(Bytes& out, std::string_view id, std::string_view data) {
    const Bytes unit = frameUnit(id, data);
    const auto total = static_cast<std::uint32_t>(unit.size());
    std::uint32_t fragment = 0;
    for (std::size_t at = 0; at < unit.size(); at += kMaxPayload, ++fragment) {
        const std::string_view payload = std::string_view(unit).substr(at, kMaxPayload);
        out += encodeHeader(
            {std::string(id), total, fragment, static_cast<std::uint32_t>(payload.size())});
        out += payload;
    }
}

Bytes encodeMessage(std::string_view id, std::string_view data) {
    Bytes out;
    out.reserve(data.size() + (data.size() / kMaxPayload + 1) * kHeaderSize + 32);
    appendPackets(out, id, data);
    return out;
}

std::string ClientIdCounter::next() {
    ++value_;
    if (value_ > 9999)
        value_ = 10;
    return formatId(value_);
}

std::string ServerIdCounter::next() {
    value_ = value_ < 9 ? value_ + 1 : 5;
    return formatId(value_);
}

std::vector<Unit> parseUnits(std::string_view message, Decoder::Units units) {
    std::vector<Unit> out;
    while (message.size() >= 9 && message.starts_with("<Msg")) {
        // The id is characters 5 to 8; the length runs from character 10 to
        // the next "<"; the closing tag is taken as 10 characters unread.
        const std::size_t lt = message.find('<', 9);
        if (lt == std::string_view::npos)
            break;
        const std::string_view digits = message.substr(9, lt - 9);
        std::uint64_t length = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), length);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            break;
        const std::size_t dataAt = lt + 10;
        if (dataAt > message.size() || length > message.size() - dataAt)
            break;
        out.push_back({std::string(message.substr(4, 4)),
                       Bytes(message.substr(dataAt, static_cast<std::size_t>(length)))});
        // After a close unit nothing more is read from this connection.
        if (units == Decoder::Units::First || length == 0)
            break;
        message.remove_prefix(dataAt + static_cast<std::size_t>(length));
    }
    return out;
}

void Decoder::resetMessage() {
    collecting_ = false;
    messageId_.clear();
    messageTotal_ = 0;
    lastFragment_ = 0;
    message_.clear();
}

void Decoder::dropPartial() {
    resetMessage();
    header_.clear();
    inPayload_ = false;
    payloadLeft_ = 0;
}

void Decoder::finishMessage(std::vector<Unit>& out) {
    if (message_.size() == messageTotal_) {
        for (Unit& u : parseUnits(message_, units_))
            out.push_back(std::move(u));
    }
    // A message longer than announced is malformed and dropped.
    resetMessage();
}

std::vector<Unit> Decoder::feed(std::string_view bytes) {
    std::vector<Unit> out;
    while (!bytes.empty()) {
        if (!inPayload_) {
            const std::size_t need = kHeaderSize - header_.size();
            header_.append(bytes.substr(0, need));
            bytes.remove_prefix(std::min(need, bytes.size()));
            if (header_.size() < kHeaderSize)
                break;
            const std::optional<PacketHeader> h = decodeHeader(header_);
            header_.clear();
            if (!h || h->payloadLength > kMaxPayload || h->totalLength > kMaxTotalLength) {
                // Out of step with the sender: drop everything gathered.
                dropPartial();
                break;
            }
            if (collecting_ && (h->id != messageId_ || h->fragment != lastFragment_ + 1))
                resetMessage();
            if (!collecting_) {
                collecting_ = true;
                messageId_ = h->id;
                messageTotal_ = h->totalLength;
            }
            lastFragment_ = h->fragment;
            payloadLeft_ = h->payloadLength;
            inPayload_ = true;
        }
        const std::size_t n = std::min(payloadLeft_, bytes.size());
        message_.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        payloadLeft_ -= n;
        if (payloadLeft_ > 0)
            break;
        inPayload_ = false;
        if (message_.size() >= messageTotal_)
            finishMessage(out);
    }
    return out;
}

Bytes encodeBridgeMessage(std::string_view key, std::string_view value) {
    std::string text;
    text.reserve(key.size() + kColon.size() + value.size());
    text += key;
    text += kColon;
    text += value;
    return utf8ToGbk(text);
}

std::optional<BridgeMessage> splitBridgeMessage(std::string_view gbkData) {
    // Split after decoding: in GBK bytes A3 BA may also straddle two
    // characters.
    const std::string text = gbkToUtf8(gbkData);
    const std::size_t at = text.find(kColon);
    if (at == std::string::npos)
        return std::nullopt;
    return BridgeMessage{text.substr(0, at), text.substr(at + kColon.size())};
}

}  // namespace velmora::bridge
