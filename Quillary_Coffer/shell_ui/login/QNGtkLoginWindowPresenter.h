#pragma once

#include "session/QNLoginWindowPresenter.h"

// The login windows on gtkmm and WebKitGTK with the agent's configuration and
// scheme handler, and the clearing of their website data and the proxy's
// cookies. This folder is built as a module of its own, which the agent loads
// when it first needs a login window (shell_ui/app/QNLoginModule.h), so that
// WebKitGTK is not loaded while no one signs in; the function below is the
// module's entry point.
//
// Main thread only, after GTK was initialised.
extern "C" {
// A new presenter; the caller owns it.
QNLoginWindowPresenter* qn_login_window_presenter_create();
}
