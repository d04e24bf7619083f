#pragma once

#include <string>
#include <string_view>

#include "platform/Clock.h"

// Small text rules shared by the planning steps. Pure functions; thread-safe.
namespace qn::planning {

// ASCII letters lowered; every other byte kept (ids, hashes and type words are ASCII).
std::string asciiLower(std::string_view text);

// Whether `text` is `word` (written in lower case) with its ASCII letters in
// any case: asciiLower(text) == word, without making a copy.
bool isAsciiWord(std::string_view text, std::string_view word);

// The text without Unicode white space and line breaks at either end.
std::string trimWhitespace(std::string_view text);

// A content hash as planning compares it: trimmed and lower-cased.
std::string normalisedHash(std::string_view hash);

// The last component of a path ("c.txt" of "/a/b/c.txt"); trailing slashes
// are ignored, and a path without "/" is its own last component.
std::string lastPathComponent(std::string_view path);

// A time as log lines show it: "yyyy-MM-dd HH:mm:ss +0000" (UTC).
std::string dateText(TimePoint time);

// "true" or "false".
inline const char* flagText(bool flag) {
    return flag ? "true" : "false";
}

}  // namespace qn::planning
