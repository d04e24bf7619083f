#pragma once

#include <string>
#include <string_view>

namespace qn {

// Unicode Normalisation Form C (canonical composition) of UTF-8 text. Text
// that is not valid UTF-8 is returned unchanged. Thread-safe.
std::string toNFC(std::string_view text);

// True when both texts are canonically equivalent (equal after NFC).
inline bool canonicallyEqual(std::string_view a, std::string_view b) {
    return a == b || toNFC(a) == toNFC(b);
}

// A new random UUID in upper-case text form ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
std::string makeUuid();

}  // namespace qn
