#pragma once

// Regular-expression search over UTF-8 text with ECMAScript-style syntax, as
// used to cut offers out of vendor pages and items out of bridge messages.
//
// Every search ignores letter case, lets "^" and "$" match at line feeds, and
// finds all matches left to right without overlap. "." matches anything but
// the line feed; \d, \w and \s are ASCII classes. Compiled patterns are
// cached, and any number of threads may search at once.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct Match {
    std::string text;
    // Group j is groups[j - 1]; a group that took no part in the match is
    // empty text.
    std::vector<std::string> groups;
};

// All matches of one pattern over one text, in order of position.
struct MatchSet {
    std::vector<Match> matches;
};

// Replaces out with every match of pattern in text. False only when the
// pattern does not compile (out is then empty). Malformed UTF-8 in the text
// is read as U+FFFD. A search that runs into the engine's resource limits
// stops there and keeps the matches found before.
bool findAllMatches(std::string_view pattern, std::string_view text, MatchSet& out);

std::size_t matchCount(const MatchSet& set);

// The text of match i (1-based); empty when i is out of range.
std::string matchText(const MatchSet& set, std::size_t i);

// The text of group j (1-based) of match i (1-based); empty when either is
// out of range or the group took no part in the match.
std::string submatchText(const MatchSet& set, std::size_t i, std::size_t j);

}  // namespace velmora
