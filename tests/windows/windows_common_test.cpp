// The Windows side of common/: GBK through code page 936, the atomic file
// write, and the request's failure log, run under wine64.

#include <gtest/gtest.h>
#include <winsock2.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "velmora/common/files.h"
#include "velmora/common/gbk.h"
#include "velmora/common/http.h"

namespace velmora {
namespace {

TEST(WindowsGbk, ConvertsAsTheLinuxSideDoes) {
    struct Case {
        std::string gbk;
        std::string utf8;
    };
    const Case cases[] = {
        {"abc", "abc"},
        {"\xC4\xE3\xBA\xC3", "你好"},
        {"\xA3\xBA", "："},
        {"\x80", "€"},
        {"\xC4", "?"},            // a lead byte at the end
        {"\xC4\x20x", "? x"},     // a lead byte without its trail byte
        {"\xFF\xC4\xE3", "?你"},  // a byte that starts nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(gbkToUtf8(c.gbk), c.utf8) << c.utf8;
    EXPECT_EQ(utf8ToGbk("你好：€"), "\xC4\xE3\xBA\xC3\xA3\xBA\x80");
    EXPECT_EQ(utf8ToGbk("a😀b"), "a?b");  // outside GBK
    EXPECT_EQ(utf8ToGbk("a\xE4\xBD"), "a?");  // cut short
    EXPECT_EQ(utf8ToGbk("\xC3\x28"), "?(");   // a broken sequence
    EXPECT_EQ(gbkLength("发单消息：x"), 11u);
    EXPECT_EQ(truncateGbkBytes("你好x", 3), "你");
}

TEST(WindowsFiles, WritesAtomicallyAndReadsBack) {
    const auto dir = std::filesystem::temp_directory_path() / "velmora-windows-files";
    std::filesystem::remove_all(dir);
    const auto file = dir / "sub" / "velmora.ini";
    ASSERT_TRUE(writeFileAtomic(file, "one"));
    ASSERT_TRUE(writeFileAtomic(file, std::string("two\0three", 9)));
    Bytes back;
    ASSERT_TRUE(readFileBytes(file, back));
    EXPECT_EQ(back, std::string("two\0three", 9));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sub"),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_FALSE(readFileBytes(dir / "missing", back));
    EXPECT_FALSE(readFileBytes(dir, back));
    std::filesystem::remove_all(dir);
}

TEST(WindowsHttp, ARefusedRequestIsEmptyAndLoggedWithItsReason) {
    std::vector<std::string> lines;
    const HttpFailureLog log([&lines](std::string_view line) { lines.emplace_back(line); });
    WebRequest request;
    request.url = "http://127.0.0.1:1/cgi-bin/get_group_list?uin=1";
    request.cookies = "uin=o1";
    EXPECT_EQ(web_fetch_text(request), "");
    EXPECT_EQ(lines, std::vector<std::string>{"网络请求失败：127.0.0.1，连接被拒绝"});
    request.url = "ftp://127.0.0.1/x";
    EXPECT_EQ(web_fetch_text(request), "");
    EXPECT_TRUE(lines.back().ends_with("，地址无效")) << lines.back();
}

// A listening socket that never answers: a host that hangs.
struct SilentHost {
    SilentHost() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(fd, 4);
        int size = sizeof(address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    ~SilentHost() {
        closesocket(fd);
        WSACleanup();
    }
    SOCKET fd;
    int port = 0;
};

TEST(WindowsHttp, AHangingHostCostsTheTimeLimitOrTheInterruption) {
    SilentHost host;
    std::vector<std::string> lines;
    const HttpFailureLog log([&lines](std::string_view line) { lines.emplace_back(line); });
    HttpSettings settings = httpSettings();
    const HttpSettings saved = settings;
    settings.requestTimeoutSeconds = 1;
    setHttpSettings(settings);
    WebRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(host.port) + "/";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(web_fetch_text(request), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(lines, std::vector<std::string>{"网络请求失败：127.0.0.1，连接超时"});
    setHttpSettings(saved);

    // Ended by its caller: no line.
    lines.clear();
    bool asked = false;
    const RequestInterruption interruption([&asked] { return asked = true; });
    EXPECT_EQ(web_fetch_text(request), "");
    EXPECT_TRUE(asked);
    EXPECT_TRUE(interruption.fired());
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace velmora
