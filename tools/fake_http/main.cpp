// fake_http: a web server that gives every request the same answer, for
// trying the program against hosts that break down, answer too much or drip
// a few bytes a second. Point a role at it through [network] connect_to.

#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/tools/fake_http.h"

namespace {

constexpr std::string_view kUsage =
    "usage: fake_http [--status CODE] [--body TEXT] [--size BYTES] [--gzip] [--drip BYTES]\n"
    "\n"
    "Serves one answer to every request on 127.0.0.1, at a port the system picks; prints\n"
    "the address, then runs until interrupted.\n"
    "  --status CODE  the answer's status (default 200)\n"
    "  --body TEXT    the body (default empty)\n"
    "  --size BYTES   a body of this many 'x' instead (with --gzip: zero bytes, compressed)\n"
    "  --gzip         send the body gzip-compressed (Content-Encoding: gzip)\n"
    "  --drip BYTES   send the answer this many bytes a second\n";

bool number(std::string_view text, unsigned long long& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos ||
        text.size() > 12)
        return false;
    out = std::stoull(std::string(text));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    unsigned long long status = 200;
    unsigned long long size = 0;
    unsigned long long drip = 0;
    bool sized = false;
    bool gzip = false;
    std::string body;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--gzip") {
            gzip = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        const bool known =
            arg == "--status" || arg == "--body" || arg == "--size" || arg == "--drip";
        if (!known || i + 1 >= args.size()) {
            std::cerr << kUsage;
            return 2;
        }
        const std::string_view value = args[++i];
        bool ok = true;
        if (arg == "--status")
            ok = number(value, status) && status >= 100 && status <= 999;
        else if (arg == "--size")
            ok = sized = number(value, size);
        else if (arg == "--drip")
            ok = number(value, drip);
        else
            body = value;
        if (!ok) {
            std::cerr << "fake_http: bad value for " << arg << "\n\n" << kUsage;
            return 2;
        }
    }
    if (sized)
        body = std::string(size, gzip ? '\0' : 'x');
    velmora::tools::HeaderPairs headers;
    if (gzip) {
        body = velmora::tools::gzipBytes(body);
        headers.emplace_back("Content-Encoding", "gzip");
    }

    // Block the stop signals before the server's thread starts, so that only
    // sigwait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    velmora::tools::RawHttpServer server;
    server.answerAllWith(velmora::tools::rawResponse(static_cast<int>(status), headers, body),
                         static_cast<std::size_t>(drip));
    if (!server.start()) {
        std::cerr << "fake_http: cannot listen\n";
        return 1;
    }
    std::cout << server.origin() << std::endl;
    int received = 0;
    sigwait(&stop, &received);
    server.stop();
    return 0;
}
