#pragma once

// The bytes that cross the bridge between the robot host's plug-in and the
// main program (and the push-follow connection): packets of a 20-byte header
// and a payload, carrying "<Msg" framed units. See bridge/WIRE_FORMAT.md.
// Pure functions and one receiving state machine; no sockets, no threads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::bridge {

using Bytes = std::string;

inline constexpr std::uint16_t kBridgePort = 10245;
inline constexpr std::size_t kHeaderSize = 20;
inline constexpr std::size_t kMaxPayload = 8192;
inline constexpr std::string_view kMagic = "EMSG";
// A message the plug-in receives with this id registers the peer; it is not
// handed to the application.
inline constexpr std::string_view kRegistrationId = "0001";
// One-second steps without a byte before a partly received message is
// dropped, and without progress before the rest of a message being sent is.
inline constexpr int kIdleDropSteps = 21;
inline constexpr int kSendGiveUpSteps = 21;
// Largest framed message a receiver collects. Nothing the peers send comes
// near it; a header announcing more is treated as malformed, so a stray or
// hostile peer cannot make the receiver reserve unbounded memory.
inline constexpr std::uint32_t kMaxTotalLength = 16u * 1024u * 1024u;

struct PacketHeader {
    std::string id;  // four ASCII characters, decimal digits on the wire
    std::uint32_t totalLength = 0;
    std::uint32_t fragment = 0;
    std::uint32_t payloadLength = 0;
};

// "0011" for 11; numbers are taken modulo 10000.
std::string formatId(unsigned number);

// The framed unit: "<Msg" id ">" length "</Msg" id ">" data.
Bytes frameUnit(std::string_view id, std::string_view data);

// The 20 header bytes.
Bytes encodeHeader(const PacketHeader& header);
// Reads a header from the first 20 bytes; nothing when fewer bytes are given
// or the magic is wrong.
std::optional<PacketHeader> decodeHeader(std::string_view bytes);

// Appends the packets of one message with the given id: the framed unit cut
// into 8192-byte payloads and a last shorter one, fragment indexes 0, 1, ...
void appendPackets(Bytes& out, std::string_view id, std::string_view data);
Bytes encodeMessage(std::string_view id, std::string_view data);

// The main program's ids: a counter from 10, incremented before each message
// (the first carries "0011"); past 9999 it starts again at 10.
class ClientIdCounter {
  public:
    std::string next();

  private:
    unsigned value_ = 10;
};

// The plug-in's ids, one counter per accepted connection: 6, 7, 8, 9, 5, 6, ...
class ServerIdCounter {
  public:
    std::string next();

  private:
    unsigned value_ = 5;
};

// One framed unit taken out of a complete message.
struct Unit {
    std::string id;
    Bytes data;  // empty for a unit of length 0, which means "close"
};

// The receiving side of one connection. Feed it the bytes as they arrive; it
// hands back the units of every message completed by them, in order.
class Decoder {
  public:
    enum class Units {
        First,  // the plug-in reads the first unit of a message
        All,    // the main program reads every unit in the message, in order
    };
    explicit Decoder(Units units = Units::All) : units_(units) {}

    std::vector<Unit> feed(std::string_view bytes);

    // No byte for the idle limit: forget a partly received message and any
    // bytes of a header begun; the connection goes on.
    void dropPartial();
    // True while a message has begun and is not complete.
    bool collecting() const { return collecting_; }
    std::size_t buffered() const { return header_.size() + message_.size(); }

  private:
    void resetMessage();
    void finishMessage(std::vector<Unit>& out);

    Units units_;
    Bytes header_;  // bytes of the header being read
    bool inPayload_ = false;
    PacketHeader current_;  // header of the packet whose payload is read
    std::size_t payloadLeft_ = 0;
    bool collecting_ = false;
    std::string messageId_;
    std::uint32_t messageTotal_ = 0;
    std::uint32_t lastFragment_ = 0;
    Bytes message_;
};

// Cuts the units out of a complete framed message. Stops at the first
// malformed unit; with Units::First only the first unit is read.
std::vector<Unit> parseUnits(std::string_view message, Decoder::Units units);

// A bridge message: key, "：", value. Internal text is UTF-8; on the wire it
// is GBK.
struct BridgeMessage {
    std::string key;
    std::string value;
};

// The GBK bytes of key + "：" + value.
Bytes encodeBridgeMessage(std::string_view key, std::string_view value);
// Splits the GBK data at its first "："; nothing for data without one.
std::optional<BridgeMessage> splitBridgeMessage(std::string_view gbkData);

// The keys.
inline constexpr std::string_view kKeyGroupList = "取群列表";
inline constexpr std::string_view kKeyWatchGroups = "指定群采集";
inline constexpr std::string_view kKeyRelayed = "发单消息";

}  // namespace velmora::bridge
