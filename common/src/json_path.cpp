#include "velmora/common/json_path.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "velmora/common/gbk.h"

namespace velmora {

using Json = nlohmann::ordered_json;

struct JsonDoc::Impl {
    Json root = Json::object();
};

JsonDoc::Impl& jsonImpl(JsonDoc& doc) {
    if (!doc.impl_)
        doc.impl_ = std::make_unique<JsonDoc::Impl>();
    return *doc.impl_;
}

const JsonDoc::Impl* jsonImpl(const JsonDoc& doc) {
    return doc.impl_.get();
}

JsonDoc::JsonDoc() : impl_(std::make_unique<Impl>()) {}
JsonDoc::~JsonDoc() = default;
JsonDoc::JsonDoc(const JsonDoc& other)
    : impl_(other.impl_ ? std::make_unique<Impl>(*other.impl_) : std::make_unique<Impl>()) {}
JsonDoc& JsonDoc::operator=(const JsonDoc& other) {
    if (this != &other)
        *this = JsonDoc(other);
    return *this;
}
JsonDoc::JsonDoc(JsonDoc&& other) noexcept = default;
JsonDoc& JsonDoc::operator=(JsonDoc&& other) noexcept = default;

bool json_nesting_within(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return true;
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

namespace {

constexpr std::size_t kMaxDepth = kJsonMaxDepth;

std::string_view trimBlanks(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Reads the (already trimmed) path left to right, calling onName(name) for
// each member step and onIndex(n) for each index. False when the path is
// malformed or a callback returns false.
template <typename OnName, typename OnIndex>
bool walkPath(std::string_view path, OnName&& onName, OnIndex&& onIndex) {
    const std::size_t n = path.size();
    if (n == 0)
        return false;
    std::size_t i = 0;
    bool firstStep = true;
    for (;;) {
        std::size_t end = i;
        while (end < n && path[end] != '.' && path[end] != '[' && path[end] != ']')
            ++end;
        const std::string_view name = path.substr(i, end - i);
        i = end;
        if (name.empty()) {
            // Only a path's first step may be a bare index into a root array.
            if (!firstStep || i >= n || path[i] != '[')
                return false;
        } else if (!onName(name)) {
            return false;
        }
        while (i < n && path[i] == '[') {
            const std::size_t close = path.find(']', i + 1);
            if (close == std::string_view::npos || close == i + 1)
                return false;
            std::size_t index = 0;
            const auto r = std::from_chars(path.data() + i + 1, path.data() + close, index);
            if (r.ptr != path.data() + close)
                return false;
            if (r.ec == std::errc::result_out_of_range)
                index = static_cast<std::size_t>(-1);
            if (!onIndex(index))
                return false;
            i = close + 1;
        }
        if (i == n)
            return true;
        if (path[i] != '.')
            return false;
        ++i;
        firstStep = false;
    }
}

const Json* findMember(const Json& object, std::string_view name) {
    for (const auto& member : object.get_ref<const Json::object_t&>()) {
        if (member.first == name)
            return &member.second;
    }
    return nullptr;
}

Json* findMember(Json& object, std::string_view name) {
    for (auto& member : object.get_ref<Json::object_t&>()) {
        if (member.first == name)
            return &member.second;
    }
    return nullptr;
}

const Json* find(const Json& root, std::string_view path) {
    const Json* current = &root;
    const bool found = walkPath(
        path,
        [&](std::string_view name) {
            current = current->is_object() ? findMember(*current, name) : nullptr;
            return current != nullptr;
        },
        [&](std::size_t index) {
            if (!current->is_array() || index >= current->size())
                return false;
            current = &current->get_ref<const Json::array_t&>()[index];
            return true;
        });
    return found ? current : nullptr;
}

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Shortest round-trip digits laid out as JavaScript writes numbers: plain
// decimals from 1e-6 up to 1e21, exponent form outside.
std::string numberText(double value) {
    // The parser refuses out-of-range literals such as 1e400; never print
    // "inf" should one slip through.
    if (!std::isfinite(value))
        return {};
    if (value == 0)
        return "0";
    char buffer[64];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(r.ptr - buffer));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, e)) {
        if (c != '.')
            digits += c;
    }
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    const int k = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    if (k <= point && point <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(point - k), '0');
    } else if (0 < point && point <= 21) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (-6 < point && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += exponent < 0 ? "e-" : "e+";
        out += std::to_string(std::abs(exponent));
    }
    return out;
}

std::string valueText(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            return gbkSanitize(value.get_ref<const std::string&>());
        case Json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return numberText(value.get<double>());
        case Json::value_t::boolean:
            return value.get<bool>() ? "-1" : "0";
        case Json::value_t::object:
        case Json::value_t::array:
            return gbkSanitize(dump(value));
        default:
            return {};
    }
}

}  // namespace

bool json_parse(JsonDoc& doc, std::string_view text) {
    Json& root = jsonImpl(doc).root;
    root = nullptr;
    try {
        if (!json_nesting_within(text, kMaxDepth))
            return false;
        Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
        if (parsed.is_discarded()) {
            // A stray broken byte inside a string should not cost the whole
            // answer; retry once with such bytes replaced.
            const std::string clean = sanitizeUtf8(text);
            if (clean == text)
                return false;
            parsed = Json::parse(clean.begin(), clean.end(), nullptr, false);
            if (parsed.is_discarded())
                return false;
        }
        root = std::move(parsed);
    } catch (...) {
        root = nullptr;
        return false;
    }
    return !root.is_null();
}

std::string json_get(const JsonDoc& doc, std::string_view path) {
    const JsonDoc::Impl* impl = jsonImpl(doc);
    if (impl == nullptr)
        return {};
    try {
        const Json* value = find(impl->root, trimBlanks(path));
        return value ? valueText(*value) : std::string();
    } catch (...) {
        return {};
    }
}

std::size_t json_count(const JsonDoc& doc, std::string_view path) {
    const JsonDoc::Impl* impl = jsonImpl(doc);
    if (impl == nullptr)
        return 0;
    path = trimBlanks(path);
    const Json* value = path.empty() ? &impl->root : find(impl->root, path);
    if (value == nullptr || !(value->is_array() || value->is_object()))
        return 0;
    return value->size();
}

void json_clear(JsonDoc& doc) {
    jsonImpl(doc).root = Json::object();
}

bool json_set(JsonDoc& doc, std::string_view path, std::string_view value) {
    try {
        std::vector<std::string_view> names;
        const bool plain = walkPath(
            trimBlanks(path),
            [&](std::string_view name) {
                names.push_back(name);
                return names.size() <= kMaxDepth;
            },
            [](std::size_t) { return false; });
        if (!plain)
            return false;

        Json& root = jsonImpl(doc).root;
        if (root.is_null())
            root = Json::object();
        if (!root.is_object())
            return false;
        // Check the whole way first so that a refused set changes nothing.
        const Json* probe = &root;
        for (std::size_t i = 0; i + 1 < names.size(); ++i) {
            probe = findMember(*probe, names[i]);
            if (probe == nullptr)
                break;
            if (!probe->is_object())
                return false;
        }

        Json* current = &root;
        for (std::size_t i = 0; i < names.size(); ++i) {
            Json* member = findMember(*current, names[i]);
            if (member == nullptr) {
                auto& object = current->get_ref<Json::object_t&>();
                member = &object.emplace(std::string(names[i]), Json::object()).first->second;
            }
            current = member;
        }
        *current = sanitizeUtf8(value);
        return true;
    } catch (...) {
        return false;
    }
}

std::string json_serialize(const JsonDoc& doc) {
    const JsonDoc::Impl* impl = jsonImpl(doc);
    if (impl == nullptr)
        return "{}";
    try {
        return dump(impl->root);
    } catch (...) {
        return {};
    }
}

}  // namespace velmora
