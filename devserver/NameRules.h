#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qn::devserver {

inline constexpr size_t kMaxNameBytes = 255;

// Why `name` cannot name a document or project, or nothing when it can: it
// must be valid UTF-8 of 1 to 255 bytes, hold no "/", NUL or other control
// character, and not be "." or "..". The store keeps names as given (no
// normalisation); only the control interface may plant other names.
std::optional<std::string> nameProblem(std::string_view name);

}  // namespace qn::devserver
