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

}  // namespace qn::logging
