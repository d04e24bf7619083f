#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace qn::coordination {

// The service's status and type words ("trashed", "Project") compared without
// regard to case. Pure; safe on any thread.
inline std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Whether `text` is `word` (written in lower case) in any letter case.
inline bool isWord(std::string_view text, std::string_view word) {
    return text.size() == word.size() &&
           std::equal(text.begin(), text.end(), word.begin(), [](unsigned char c, char w) {
               return static_cast<char>(std::tolower(c)) == w;
           });
}

}  // namespace qn::coordination
