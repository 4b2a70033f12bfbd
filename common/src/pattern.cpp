#include "velmora/common/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "velmora/common/gbk.h"

namespace velmora {
namespace {

// The ECMAScript-compatible switches (\uHHHH, "[]" and "[^]", unset
// back-references match empty, "^" after a final line feed) on top of the
// settings every search uses. PCRE2_MATCH_INVALID_UTF is left out on purpose:
// in PCRE2 10.42 its JIT code lets \S, \D and \W miss every multi-byte
// character. Malformed subjects are repaired before the search instead.
constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_CASELESS | PCRE2_MULTILINE |
                                          PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS |
                                          PCRE2_MATCH_UNSET_BACKREF | PCRE2_ALT_CIRCUMFLEX;

// The JIT starts on 32 KB of machine stack; a thread whose search needs more
// gets its own growable stack, kept for later searches.
constexpr std::size_t kJitStackStart = 64 * 1024;
constexpr std::size_t kJitStackMax = 16 * 1024 * 1024;

constexpr std::size_t kCacheCapacity = 32;

class Compiled {
  public:
    explicit Compiled(pcre2_code* code) : code_(code) {
        pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &groupCount_);
    }
    ~Compiled() { pcre2_code_free(code_); }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;

    const pcre2_code* code() const { return code_; }
    std::uint32_t groupCount() const { return groupCount_; }

  private:
    pcre2_code* code_;
    std::uint32_t groupCount_ = 0;
};

std::shared_ptr<const Compiled> compile(std::string_view pattern) {
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    if (context == nullptr)
        return nullptr;
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    static constexpr char kEmpty[] = "";
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.empty() ? kEmpty : pattern.data()),
                      pattern.size(), kCompileOptions, &error, &errorOffset, context);
    pcre2_compile_context_free(context);
    if (code == nullptr)
        return nullptr;
    // Without JIT support, or if the JIT gives up on this pattern, the
    // interpreter runs it.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return std::make_shared<const Compiled>(code);
}

// Callers run the same few patterns over and over, so compiled patterns are
// kept; the least recently used goes when the cache is full. Entries are
// shared, so a search keeps its pattern alive even if it is evicted meanwhile.
class PatternCache {
  public:
    std::shared_ptr<const Compiled> get(std::string_view pattern) {
        if (auto found = lookup(pattern))
            return found;
        auto compiled = compile(pattern);
        if (compiled == nullptr)
            return nullptr;
        std::lock_guard lock(mutex_);
        for (auto& entry : entries_) {
            if (entry.pattern == pattern)
                return entry.compiled;  // another thread won
        }
        Entry fresh{std::string(pattern), compiled, ++tick_};
        if (entries_.size() < kCacheCapacity) {
            entries_.push_back(std::move(fresh));
        } else {
            Entry* oldest = &entries_.front();
            for (auto& entry : entries_) {
                if (entry.lastUse < oldest->lastUse)
                    oldest = &entry;
            }
            *oldest = std::move(fresh);
        }
        return compiled;
    }

  private:
    struct Entry {
        std::string pattern;
        std::shared_ptr<const Compiled> compiled;
        std::uint64_t lastUse = 0;
    };

    std::shared_ptr<const Compiled> lookup(std::string_view pattern) {
        std::lock_guard lock(mutex_);
        for (auto& entry : entries_) {
            if (entry.pattern == pattern) {
                entry.lastUse = ++tick_;
                return entry.compiled;
            }
        }
        return nullptr;
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t tick_ = 0;
};

PatternCache& patternCache() {
    // Never destroyed: worker threads may still search while the process exits.
    static auto* cache = new PatternCache;
    return *cache;
}

// A JIT stack may serve only one search at a time, hence one per thread.
class ThreadJitStack {
  public:
    ThreadJitStack() = default;
    ~ThreadJitStack() {
        pcre2_match_context_free(context_);
        pcre2_jit_stack_free(stack_);
    }
    ThreadJitStack(const ThreadJitStack&) = delete;
    ThreadJitStack& operator=(const ThreadJitStack&) = delete;

    // The match context with the big stack, or null before it was needed.
    pcre2_match_context* context() const { return context_; }

    pcre2_match_context* grow() {
        if (context_ != nullptr)
            return nullptr;  // the big stack was not enough either
        pcre2_jit_stack* stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        pcre2_match_context* context = pcre2_match_context_create(nullptr);
        if (stack == nullptr || context == nullptr) {
            pcre2_jit_stack_free(stack);
            pcre2_match_context_free(context);
            return nullptr;
        }
        pcre2_jit_stack_assign(context, nullptr, stack);
        stack_ = stack;
        context_ = context;
        return context_;
    }

  private:
    pcre2_jit_stack* stack_ = nullptr;
    pcre2_match_context* context_ = nullptr;
};

thread_local ThreadJitStack threadJitStack;

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

bool isUtf8Error(int rc) {
    return rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21;
}

int matchAt(const Compiled& compiled, std::string_view subject, std::size_t offset,
            std::uint32_t options, pcre2_match_data* data) {
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.empty() ? "" : subject.data());
    int rc = pcre2_match(compiled.code(), bytes, subject.size(), offset, options, data,
                         threadJitStack.context());
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        if (pcre2_match_context* bigger = threadJitStack.grow()) {
            rc = pcre2_match(compiled.code(), bytes, subject.size(), offset, options, data, bigger);
        }
    }
    return rc;
}

// The offset of the character after the one at pos.
std::size_t nextCharacter(std::string_view text, std::size_t pos) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
        ++pos;
    return pos;
}

void collect(const Compiled& compiled, std::string_view text, pcre2_match_data* data,
             MatchSet& out) {
    std::string repaired;
    std::uint32_t options = 0;  // the first search checks the whole subject for valid UTF-8
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const int rc = matchAt(compiled, text, pos, options, data);
        if (rc <= 0 && !isUtf8Error(rc))
            return;  // no more, or a limit was hit
        if (rc < 0) {
            repaired = sanitizeUtf8(text);
            text = repaired;
            options = PCRE2_NO_UTF_CHECK;
            continue;
        }
        options = PCRE2_NO_UTF_CHECK;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        const std::size_t start = ovector[0];
        const std::size_t end = ovector[1];
        Match match;
        if (end > start)
            match.text.assign(text.substr(start, end - start));
        match.groups.resize(compiled.groupCount());
        for (std::uint32_t j = 1; j <= compiled.groupCount() && j < static_cast<std::uint32_t>(rc);
             ++j) {
            const PCRE2_SIZE from = ovector[2 * j];
            const PCRE2_SIZE to = ovector[2 * j + 1];
            if (from != PCRE2_UNSET && to > from)
                match.groups[j - 1] = text.substr(from, to - from);
        }
        out.matches.push_back(std::move(match));
        // After an empty match the search moves on by one character, so it
        // cannot find the same empty match forever.
        std::size_t next = end > start ? end : nextCharacter(text, end);
        if (next <= pos)
            next = nextCharacter(text, pos);
        pos = next;
    }
}

}  // namespace

bool findAllMatches(std::string_view pattern, std::string_view text, MatchSet& out) {
    out.matches.clear();
    std::shared_ptr<const Compiled> compiled;
    try {
        compiled = patternCache().get(pattern);
        if (compiled == nullptr)
            return false;
        std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
            pcre2_match_data_create_from_pattern(compiled->code(), nullptr));
        if (data != nullptr)
            collect(*compiled, text, data.get(), out);
    } catch (const std::bad_alloc&) {
        // Out of memory mid-way: what was found so far stands.
    }
    return compiled != nullptr;
}

std::size_t matchCount(const MatchSet& set) {
    return set.matches.size();
}

std::string matchText(const MatchSet& set, std::size_t i) {
    if (i == 0 || i > set.matches.size())
        return {};
    return set.matches[i - 1].text;
}

std::string submatchText(const MatchSet& set, std::size_t i, std::size_t j) {
    if (i == 0 || i > set.matches.size())
        return {};
    const auto& groups = set.matches[i - 1].groups;
    if (j == 0 || j > groups.size())
        return {};
    return groups[j - 1];
}

}  // namespace velmora
