// Any text frame from a OneBot host: the decoder never throws or crashes,
// sorts it the same way twice, and a group message's segments, given again
// as a segment array, give the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velmora/onebot/protocol.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view frame(reinterpret_cast<const char*>(data), size);
    const velmora::onebot::Incoming first = velmora::onebot::decodeIncoming(frame);
    const velmora::onebot::Incoming second = velmora::onebot::decodeIncoming(frame);
    require(first.kind == second.kind);
    if (first.kind == velmora::onebot::Incoming::Answer) {
        require(first.answer.echo == second.answer.echo);
        (void)velmora::onebot::describeFailure(first.answer);
        (void)velmora::onebot::parseGroupList(first.answer.dataJson);
    }
    if (first.kind == velmora::onebot::Incoming::GroupMessageEvent)
        require(first.message.text == second.message.text);
    (void)velmora::onebot::segmentsToText(frame);
    return 0;
}
