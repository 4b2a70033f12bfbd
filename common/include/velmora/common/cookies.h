#pragma once

// Cookie texts as the platform requests carry them: 'a=1; b=2', name=value
// pairs joined by "; ", no attributes. A caller keeps one such text for a
// whole session; every answer's Set-Cookie headers are folded into it.
//
// "Space characters" are the ASCII space and the full-width space U+3000; a
// text that went through a merge holds neither, except in the "; " joints.

#include <string>
#include <string_view>

namespace velmora {

// The leading name=value pair of every "Set-Cookie:" header (name matched in
// any letter case), spaces removed, deletion pairs ("=deleted", "=DELETED",
// "=Deleted") skipped. Each name appears once, with its last value; the pairs
// come in reverse header order: a=1, b=2, a=3 give 'a=3; b=2'.
std::string extract_set_cookies(std::string_view responseHeaders);

// The fresh pairs first, then the caller's pairs whose name the fresh text does
// not set (pairs with an empty name or value are dropped). Pairs ending in
// "=deleted" are dropped, as are exact duplicates.
std::string merge_cookies(std::string_view cookies, std::string_view fresh);

// The value after the first "name=" anywhere in the text (not anchored at a
// pair's start, so "xa=5; a=1" gives "5" for "a"), up to the next ";",
// spaces removed. Empty when the name is absent.
std::string cookie_value(std::string_view cookies, std::string_view name);

}  // namespace velmora
