#pragma once

#include <memory>

#include "session/QNLoginWindowPresenter.h"

// The presenter the agent's interface installs on the authenticator: login
// windows on gtkmm and WebKitGTK with the agent's configuration and scheme
// handler, and the clearing of their website data and the proxy's cookies.
// Main thread only, after GTK was initialised.
std::shared_ptr<QNLoginWindowPresenter> makeLoginWindowPresenter();
