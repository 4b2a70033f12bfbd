// push-server: the vendor's push server as a stand-in.
//   push-server --port N [--count C]
// Listens on 127.0.0.1, answers "人数：" with C (default 1) and pushes each
// offer read from standard input, one JSON line {"offer": "..."} each, to
// the clients that want pushes. Ends at the end of its input.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "velmora/common/json_path.h"
#include "velmora/tools/fake_push_server.h"

int main(int argc, char** argv) {
    long port = 10246;
    std::string count = "1";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--port") {
            port = std::strtol(argv[i + 1], nullptr, 10);
        } else if (option == "--count") {
            count = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: push-server --port N [--count C]\n");
            return 2;
        }
    }
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "push-server: bad port\n");
        return 2;
    }
    velmora::tools::FakePushServer server;
    server.setCount(count);
    if (!server.start(static_cast<std::uint16_t>(port))) {
        std::fprintf(stderr, "push-server: cannot listen on port %ld\n", port);
        return 1;
    }
    std::printf("push-server: listening on 127.0.0.1:%u\n", server.port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        velmora::JsonDoc doc;
        if (line.empty() || !velmora::json_parse(doc, line)) {
            std::fprintf(stderr, "push-server: not a JSON line, skipped\n");
            continue;
        }
        const int reached = server.push(velmora::json_get(doc, "offer"));
        std::printf("push-server: pushed to %d client(s)\n", reached);
        std::fflush(stdout);
    }
    return 0;
}
