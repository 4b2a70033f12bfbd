#pragma once

// A download that goes to its caller as it arrives, for files too large to
// hold in memory and slow enough to show progress: the body comes in pieces
// of a fixed size (the last one shorter), after the answer's length is known.
// The request carries exactly the caller's header lines; redirects between
// http and https are followed; the process-wide HTTP settings (extra CA file,
// host mappings, connect and stall limits) apply as to every request.

#include <functional>
#include <string>
#include <string_view>

namespace velmora {

struct WebDownload {
    std::string url;
    // Header lines, CR LF separated, sent as they are. A line asking for gzip
    // or deflate also has the answer unpacked.
    std::string headers;
    std::size_t pieceSize = 10240;
    // Called once, when the final answer (a 2xx status) has begun: its
    // Content-Length, or -1 without one. False stops the download.
    std::function<bool(long long total)> onStart;
    // Each piece in order. False stops the download.
    std::function<bool(std::string_view piece)> onPiece;
    // Polled at least once a second; true ends the download.
    std::function<bool()> stopRequested;
};

enum class DownloadOutcome {
    Finished,    // every byte went to onPiece
    NoHandle,    // no transfer could be set up
    CannotOpen,  // no answer, or an answer that is not a 2xx
    Refused,     // onStart or onPiece said false
    Stopped,     // stopRequested said true
    ReadError,   // the answer broke off or stalled after it had begun
};

DownloadOutcome web_download(const WebDownload& download);

}  // namespace velmora
