#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace qn::coordination {

// The service's status and type words ("trashed", "Project") compared without
// regard to case. Pure; safe on any thread.
inline std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace qn::coordination
