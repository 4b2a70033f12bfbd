// Any bytes from a peer, in one piece or in chunks: the decoder never reads
// out of bounds and never keeps more than one message's worth; every unit
// it gives, encoded again, decodes to itself. (Which units survive depends on
// the chunks: a bad header drops the rest of the read it came in.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/bridge/codec.h"

namespace {

using velmora::bridge::Decoder;
using velmora::bridge::Unit;

void require(bool condition) {
    if (!condition)
        std::abort();
}

std::vector<Unit> decodeInChunks(std::string_view bytes, std::size_t chunk, Decoder::Units mode) {
    Decoder decoder(mode);
    std::vector<Unit> out;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        for (Unit& u : decoder.feed(bytes.substr(at, chunk)))
            out.push_back(std::move(u));
        require(decoder.buffered() <=
                velmora::bridge::kMaxTotalLength + velmora::bridge::kHeaderSize);
    }
    return out;
}

}  // namespace

// The first byte picks the chunk size, the rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t chunk = 1 + data[0];
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    for (const Decoder::Units mode : {Decoder::Units::All, Decoder::Units::First}) {
        for (const std::size_t piece : {stream.size() + 1, chunk}) {
            for (const Unit& unit : decodeInChunks(stream, piece, mode)) {
                require(unit.id.size() == 4);
                (void)velmora::bridge::splitBridgeMessage(unit.data);
                if (unit.data.empty())
                    continue;
                Decoder again;
                const auto back = again.feed(velmora::bridge::encodeMessage(unit.id, unit.data));
                require(back.size() == 1 && back[0].data == unit.data);
            }
        }
    }
    return 0;
}
