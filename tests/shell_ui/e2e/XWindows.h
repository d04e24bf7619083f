#pragma once

#include <string>

namespace qn::testing {

// Asks the window with this exact title to close, as a window manager's
// close button does (WM_DELETE_WINDOW). False when no such window is mapped.
bool closeWindow(const std::string& title);

}  // namespace qn::testing
