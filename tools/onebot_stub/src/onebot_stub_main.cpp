// onebot-stub: a OneBot 11 host as a stand-in.
//   onebot-stub --port N [--token T] [--record FILE] [--groups JSON]
//   onebot-stub --connect ws://127.0.0.1:N/ [--token T] [--record FILE] [--groups JSON]
// Listens on ws://127.0.0.1:N and refuses a handshake without
// "Authorization: Bearer T" (401), or, with --connect, connects to the robot
// program's reverse address sending that header (a refused token ends it
// with status 1); answers get_group_list with the groups given as a JSON
// array of {"group_id":..., "group_name":...} and send_group_msg for those
// groups, writes every call as a JSON line to FILE, and sends each group
// message event read from standard input (one JSON object per line, e.g.
// {"group_id":123,"user_id":456,"message":"..."}) to every client. Ends at
// the end of its input.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "velmora/tools/onebot_stub.h"

int main(int argc, char** argv) {
    long port = 3001;
    std::string token;
    std::string record;
    std::string connectTo;
    std::string groups = R"([{"group_id":100001,"group_name":"测试群一"},{"group_id":100002,"group_name":"测试群二"}])";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--port") {
            port = std::strtol(argv[i + 1], nullptr, 10);
        } else if (option == "--token") {
            token = argv[i + 1];
        } else if (option == "--record") {
            record = argv[i + 1];
        } else if (option == "--connect") {
            connectTo = argv[i + 1];
        } else if (option == "--groups") {
            groups = argv[i + 1];
        } else {
            std::fprintf(stderr,
                         "usage: onebot-stub (--port N | --connect URL) [--token T] [--record FILE] "
                         "[--groups JSON]\n");
            return 2;
        }
    }
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "onebot-stub: bad port\n");
        return 2;
    }
    const nlohmann::json list = nlohmann::json::parse(groups, nullptr, false);
    if (!list.is_array()) {
        std::fprintf(stderr, "onebot-stub: --groups is not a JSON array\n");
        return 2;
    }
    std::vector<velmora::tools::OneBotStub::Group> known;
    for (const auto& g : list) {
        if (g.is_object() && g.contains("group_id") && g["group_id"].is_number_integer())
            known.push_back({g["group_id"].get<std::int64_t>(), g.value("group_name", std::string())});
    }
    velmora::tools::OneBotStub stub;
    stub.setGroups(std::move(known));
    stub.setRecordFile(record);
    if (!connectTo.empty()) {
        const int status = stub.connect(connectTo, token);
        if (status != 101) {
            std::fprintf(stderr, "onebot-stub: cannot connect to %s (HTTP %d)\n",
                         connectTo.c_str(), status);
            return 1;
        }
        std::printf("onebot-stub: connected to %s\n", connectTo.c_str());
    } else if (!stub.start(static_cast<std::uint16_t>(port), token)) {
        std::fprintf(stderr, "onebot-stub: cannot listen on port %ld\n", port);
        return 1;
    } else {
        std::printf("onebot-stub: listening on ws://127.0.0.1:%u\n", stub.port());
    }
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty())
            continue;
        const int reached = stub.emitGroupMessage(line);
        std::printf("onebot-stub: event sent to %d client(s)\n", reached);
        std::fflush(stdout);
    }
    return 0;
}
