#pragma once

#include <optional>
#include <string>
#include <string_view>

// base64url text (RFC 4648 section 5) with or without padding: "-" and "_"
// stand for "+" and "/", "=" is added up to a multiple of 4, then the text is
// decoded as strict standard base64 (no character ignored). Absent when the
// text is not base64. Thread-safe.
std::optional<std::string> decodeBase64URL(std::string_view text);
