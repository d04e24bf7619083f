#pragma once

#include <string>
#include <string_view>

namespace qn::logging {

// Appends `message` to a log line as it may stand there: control characters
// (U+0000 to U+001F, U+007F and U+0080 to U+009F, line feed, tab and escape
// among them) and bytes that are no UTF-8 are written as escapes ("\x1B",
// "\xFF", "\u{85}"), so that a name from a folder or from the cloud can
// neither end a line, forge another, nor drive a terminal that shows the
// file. Everything else, backslashes included, is kept as it is.
void appendEscaped(std::string& line, std::string_view message);

// Text from outside the agent (a cloud item's name, a server's message) as it
// may enter a log line: whole when at most `limit` bytes, else its first
// bytes up to a character boundary within the limit, then "… (N bytes)" with
// its whole length. One hostile answer cannot fill the log folder.
inline constexpr size_t kOutsideTextLimit = 300;
std::string bounded(std::string_view text, size_t limit = kOutsideTextLimit);

// The longest line the logger writes, its level tag included: a longer one is
// cut as bounded() cuts, so no single message, whatever it quotes, floods the
// day file.
inline constexpr size_t kMaxLineBytes = 8192;

}  // namespace qn::logging
