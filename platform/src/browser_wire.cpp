#include "velmora/platform/browser_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace velmora::platform::wire {
namespace {

void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t getU32(std::string_view in) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
    return v;
}

bool readExactly(int fd, char* into, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::read(fd, into, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

DocumentAccessor accessorOf(const std::string& field) {
    return field == "second" ? DocumentAccessor::Second : DocumentAccessor::First;
}

std::string yesNo(bool v) {
    return v ? "1" : "0";
}

bool toInt(const std::string& text, int& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// The answer's fields; false for a request of the wrong shape.
bool answer(Browser& browser, const Message& request, std::vector<std::string>& fields) {
    const std::vector<std::string>& f = request.fields;
    const auto needs = [&](std::size_t n) { return f.size() == n; };
    switch (request.kind) {
        case Kind::Show:
            if (!needs(0))
                return false;
            browser.show();
            return true;
        case Kind::SetUserAgent:
            if (!needs(1))
                return false;
            browser.setUserAgent(f[0]);
            return true;
        case Kind::Navigate:
            if (!needs(1))
                return false;
            browser.navigate(f[0]);
            return true;
        case Kind::IsLoaded:
            if (!needs(0))
                return false;
            fields = {yesNo(browser.isLoaded())};
            return true;
        case Kind::Attach:
            if (!needs(1))
                return false;
            browser.attach(accessorOf(f[0]));
            return true;
        case Kind::IsDisplayed:
            if (!needs(1))
                return false;
            fields = {yesNo(browser.isDisplayed(f[0]))};
            return true;
        case Kind::Click:
            if (!needs(2))
                return false;
            fields = {yesNo(browser.clickById(f[0], accessorOf(f[1])))};
            return true;
        case Kind::SetValue:
            if (!needs(2))
                return false;
            fields = {yesNo(browser.setValueById(f[0], f[1]))};
            return true;
        case Kind::Mouse: {
            int x = 0, y = 0;
            if (!needs(2) || !toInt(f[0], x) || !toInt(f[1], y))
                return false;
            fields = {yesNo(browser.mouseClick(x, y))};
            return true;
        }
        case Kind::Cookies:
            if (!needs(2))
                return false;
            fields = {browser.cookiesFor(f[0], f[1] == "1")};
            return true;
        case Kind::Picture: {
            if (!needs(0))
                return false;
            Bytes png = browser.picturePng();
            // A picture the answer cannot carry is no picture.
            if (png.size() + 64 > kMaxAnswerBytes)
                png.clear();
            fields = {std::move(png)};
            return true;
        }
        case Kind::Quit:
            return needs(0);
        case Kind::Ready:
            return false;
    }
    return false;
}

}  // namespace

std::string encode(const Message& message) {
    std::string body;
    putU32(body, message.serial);
    body.push_back(static_cast<char>(message.kind));
    for (const std::string& field : message.fields) {
        putU32(body, static_cast<std::uint32_t>(field.size()));
        body += field;
    }
    std::string frame;
    frame.reserve(body.size() + 4);
    putU32(frame, static_cast<std::uint32_t>(body.size()));
    return frame + body;
}

bool decode(std::string_view body, Message& out) {
    if (body.size() < 5)
        return false;
    const auto kind = static_cast<std::uint8_t>(body[4]);
    if (kind == 0 || kind > kLastKind)
        return false;
    out.serial = getU32(body);
    out.kind = static_cast<Kind>(kind);
    out.fields.clear();
    std::size_t at = 5;
    while (at < body.size()) {
        if (out.fields.size() == kMaxFields || body.size() - at < 4)
            return false;
        const std::uint32_t length = getU32(body.substr(at, 4));
        at += 4;
        if (length > body.size() - at)
            return false;
        out.fields.emplace_back(body.substr(at, length));
        at += length;
    }
    return true;
}

bool writeFrame(int fd, std::string_view frame) {
    while (!frame.empty()) {
        // A peer that is gone is a failed write here, not SIGPIPE for the
        // whole process.
        const ssize_t sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        frame.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool readFrame(int fd, std::size_t limit, std::string& body) {
    char head[4];
    if (!readExactly(fd, head, sizeof head))
        return false;
    const std::uint32_t length = getU32(std::string_view(head, sizeof head));
    if (length > limit)
        return false;
    body.resize(length);
    return readExactly(fd, body.data(), length);
}

void serveBrowser(int fd, Browser& browser) {
    if (!writeFrame(fd, encode({0, Kind::Ready, {std::string(kHelperName), std::string(kVersion)}})))
        return;
    std::string body;
    for (;;) {
        Message request;
        if (!readFrame(fd, kMaxRequestBytes, body) || !decode(body, request))
            return;
        Message reply{request.serial, request.kind, {}};
        if (!answer(browser, request, reply.fields))
            return;
        if (!writeFrame(fd, encode(reply)) || request.kind == Kind::Quit)
            return;
    }
}

}  // namespace velmora::platform::wire
