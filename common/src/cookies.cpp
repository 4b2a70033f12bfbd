#include "velmora/common/cookies.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace velmora {
namespace {

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Where the next byte c sits at or after from; the end when there is none.
std::size_t nextByte(std::string_view in, std::size_t from, char c) {
    // An empty view may have no storage at all, and memchr must never see a
    // null pointer, not even for zero bytes.
    if (from >= in.size())
        return in.size();
    const void* hit = std::memchr(in.data() + from, c, in.size() - from);
    return hit == nullptr ? in.size()
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - in.data());
}

// Appends the text without ASCII or full-width spaces. Dropping a space can
// join bytes into a new full-width space (E3 20 80 80); that one goes too, so
// the result never holds any. Such a join can only end within two bytes after
// a removal, so only those bytes are copied one by one.
void appendWithoutSpaces(std::string& out, std::string_view in) {
    const std::size_t base = out.size();
    out.resize(base + in.size());
    char* const first = out.data() + base;
    char* w = first;
    std::size_t r = 0;
    std::size_t space = nextByte(in, 0, ' ');
    std::size_t wide = nextByte(in, 0, '\xE3');
    int guard = 0;
    while (r < in.size()) {
        if (guard == 0) {
            if (space < r)
                space = nextByte(in, r, ' ');
            if (wide < r)
                wide = nextByte(in, r, '\xE3');
            const std::size_t stop = std::min(space, wide);
            std::memcpy(w, in.data() + r, stop - r);
            w += stop - r;
            r = stop;
            if (r == in.size())
                break;
        }
        const char c = in[r];
        if (c == ' ') {
            ++r;
            guard = 2;
            continue;
        }
        if (c == '\xE3' && in.substr(r, 3) == "\xE3\x80\x80") {
            r += 3;
            guard = 2;
            continue;
        }
        *w++ = c;
        ++r;
        if (guard > 0)
            --guard;
        if (c == '\x80' && w - first >= 3 && w[-2] == '\x80' && w[-3] == '\xE3') {
            w -= 3;
            guard = 2;
        }
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
}

// The name of a pair: the text before its first "=", empty when it has none.
std::string_view pairName(std::string_view pair) {
    const std::size_t eq = pair.find('=');
    return eq == std::string_view::npos ? std::string_view() : pair.substr(0, eq);
}

// Finds "set-cookie:" ignoring ASCII letter case.
std::size_t findSetCookie(std::string_view text, std::size_t from) {
    static constexpr std::string_view kMarker = "set-cookie:";
    if (text.size() < kMarker.size())
        return std::string_view::npos;
    const std::size_t last = text.size() - kMarker.size();
    for (std::size_t i = from; i <= last; ++i) {
        if ((text[i] | 0x20) != 's')
            continue;
        std::size_t k = 1;
        while (k < kMarker.size()) {
            char c = text[i + k];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c | 0x20);
            if (c != kMarker[k])
                break;
            ++k;
        }
        if (k == kMarker.size())
            return i;
    }
    return std::string_view::npos;
}

struct Span {
    std::size_t offset;
    std::size_t length;
};

void joinPair(std::string& out, std::string_view pair) {
    if (!out.empty())
        out += "; ";
    out += pair;
}

// Names differ mostly in their last letters, so those are checked first.
bool containsView(const std::vector<std::string_view>& list, std::string_view item) {
    for (std::string_view v : list) {
        if (v.size() == item.size() && (v.empty() || v.back() == item.back()) && v == item) {
            return true;
        }
    }
    return false;
}

// End of a Set-Cookie pair: the first ";", CR or LF.
std::size_t pairEnd(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ';' || c == '\r' || c == '\n')
            return i;
    }
    return text.size();
}

}  // namespace

std::string extract_set_cookies(std::string_view responseHeaders) {
    static constexpr std::size_t kMarkerLength = 11;  // "Set-Cookie:"
    std::string pool;
    std::vector<Span> pairs;
    std::size_t pos = findSetCookie(responseHeaders, 0);
    while (pos != std::string_view::npos) {
        const std::size_t start = pos + kMarkerLength;
        const std::string_view pair =
            responseHeaders.substr(start, pairEnd(responseHeaders, start) - start);
        // An empty Set-Cookie header sets nothing.
        if (!pair.empty() && !endsWith(pair, "=deleted") && !endsWith(pair, "=DELETED") &&
            !endsWith(pair, "=Deleted")) {
            const std::size_t offset = pool.size();
            appendWithoutSpaces(pool, pair);
            if (pool.size() > offset)
                pairs.push_back({offset, pool.size() - offset});
        }
        pos = findSetCookie(responseHeaders, start);
    }

    std::string out;
    std::vector<std::string_view> taken;
    taken.reserve(pairs.size());
    const std::string_view all(pool);
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
        const std::string_view pair = all.substr(it->offset, it->length);
        const std::string_view name = pairName(pair);
        if (containsView(taken, name))
            continue;
        taken.push_back(name);
        joinPair(out, pair);
    }
    return out;
}

std::string merge_cookies(std::string_view cookies, std::string_view fresh) {
    std::string cleanFresh;
    std::string cleanCookies;
    cleanFresh.reserve(fresh.size());
    cleanCookies.reserve(cookies.size());
    appendWithoutSpaces(cleanFresh, fresh);
    appendWithoutSpaces(cleanCookies, cookies);

    std::vector<std::string_view> pairs;
    std::vector<std::string_view> names;
    pairs.reserve(16);
    names.reserve(16);
    auto eachPiece = [](std::string_view text, auto&& visit) {
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find(';', start);
            if (end == std::string_view::npos)
                end = text.size();
            visit(text.substr(start, end - start));
            start = end + 1;
        }
    };
    eachPiece(std::string_view(cleanFresh), [&](std::string_view pair) {
        // An empty piece (from ";;" or a trailing ";") is no cookie.
        if (pair.empty())
            return;
        pairs.push_back(pair);
        names.push_back(pairName(pair));
    });
    const std::size_t freshCount = pairs.size();
    eachPiece(std::string_view(cleanCookies), [&](std::string_view pair) {
        const std::size_t eq = pair.find('=');
        if (eq == 0 || eq == std::string_view::npos || eq + 1 == pair.size())
            return;
        const std::string_view name = pair.substr(0, eq);
        if (containsView(names, name))
            return;
        pairs.push_back(pair);
        names.push_back(name);
    });

    // Only fresh pairs can repeat exactly: an old pair never shares a name
    // with an earlier one.
    std::string out;
    out.reserve(cleanFresh.size() + cleanCookies.size() + 2 * pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::string_view pair = pairs[i];
        if (endsWith(pair, "=deleted"))
            continue;
        bool repeated = false;
        for (std::size_t j = 0; i < freshCount && j < i && !repeated; ++j) {
            repeated = pairs[j] == pair;
        }
        if (!repeated)
            joinPair(out, pair);
    }
    return out;
}

std::string cookie_value(std::string_view cookies, std::string_view name) {
    std::size_t pos = cookies.find(name);
    while (pos != std::string_view::npos) {
        const std::size_t eq = pos + name.size();
        if (eq < cookies.size() && cookies[eq] == '=') {
            const std::size_t start = eq + 1;
            const std::size_t end = cookies.find(';', start);
            std::string out;
            appendWithoutSpaces(
                out, cookies.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                         : end - start));
            return out;
        }
        pos = cookies.find(name, pos + 1);
    }
    return {};
}

}  // namespace velmora
