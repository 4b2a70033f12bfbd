#pragma once

// Platform answers are read by dotted paths such as data.pageList[0].title,
// and the few request bodies we send are built member by member. Nothing
// here fails loudly: a bad text or a missing value reads as empty text or 0,
// and every caller's failure handling rests on exactly that.
//
// Path: steps separated by "."; each step is a member name followed by any
// number of "[n]" indexes (0-based). A path starting with "[n]" indexes a root
// array. Blanks around the whole path are ignored; a malformed path finds
// nothing.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

// One JSON document; a new one holds an empty object. Not shared between
// threads.
class JsonDoc {
  public:
    JsonDoc();
    ~JsonDoc();
    JsonDoc(const JsonDoc& other);
    JsonDoc& operator=(const JsonDoc& other);
    JsonDoc(JsonDoc&& other) noexcept;
    JsonDoc& operator=(JsonDoc&& other) noexcept;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;

    friend Impl& jsonImpl(JsonDoc& doc);
    friend const Impl* jsonImpl(const JsonDoc& doc);
};

// The deepest nesting accepted from outside. Copying, printing and walking a
// parsed document recurse once per level, so deeper texts are refused before
// they are parsed; real answers nest a handful of levels.
inline constexpr std::size_t kJsonMaxDepth = 512;

// True when no array or object in the text nests deeper than the limit
// (brackets inside strings do not count). One pass, no allocation: the check
// every parser of outside JSON runs first.
bool json_nesting_within(std::string_view text, std::size_t limit = kJsonMaxDepth);

// The root becomes the value read from the whole text (blanks around it are
// allowed). False, with a null root, for anything that is not exactly one JSON
// value, and for the literal null.
bool json_parse(JsonDoc& doc, std::string_view text);

// The value at the path as text: strings with escapes resolved (characters
// GBK cannot hold become "?"), numbers as shortest decimal text ("12.5",
// "20"), true "-1", false "0", null "", objects and arrays as compact JSON.
// Empty text when nothing is at the path.
std::string json_get(const JsonDoc& doc, std::string_view path);

// Elements of an array or members of an object at the path (the root for an
// empty path); 0 for anything else.
std::size_t json_count(const JsonDoc& doc, std::string_view path);

// The root becomes an empty object.
void json_clear(JsonDoc& doc);

// Stores the text as a JSON string at the path of member names: an existing
// member keeps its place, a new one goes after the others, missing objects on
// the way are created. False (and no change) for an index in the path, a step
// through a non-object, or a malformed path.
bool json_set(JsonDoc& doc, std::string_view path, std::string_view value);

// Compact JSON, members in insertion order, characters from U+0080 written
// as they are.
std::string json_serialize(const JsonDoc& doc);

}  // namespace velmora
