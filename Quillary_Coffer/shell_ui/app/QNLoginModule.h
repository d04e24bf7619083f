#pragma once

#include <filesystem>
#include <memory>

#include "session/QNLoginWindowPresenter.h"

// The name of the login window's module, which the build puts beside the
// agent's executable.
inline constexpr const char* kLoginModuleFileName = "libquillary-coffer-login.so";

// The presenter the agent installs on the authenticator. The login window
// (gtkmm and WebKitGTK, shell_ui/login/) lives in a module loaded on the
// first login window, so the agent does not load WebKitGTK at start:
// - createLoginWindow loads the module (once; it is never unloaded) and asks
//   its presenter. When it cannot be loaded the error is logged, the
//   delegate hears of the failure and the window returned has none;
// - clearWebViewSession, before the module is loaded, has nothing to clear:
//   no web view existed, and the login web views keep their data in memory;
// - clearCookies clears the login proxy's jar, which is not WebKit's.
//
// Main thread only, after GTK was initialised.
std::shared_ptr<QNLoginWindowPresenter> makeLoginWindowPresenter(std::filesystem::path module = {});
