#pragma once

#include <string>

namespace qn::devserver::pages {

// The back end's HTML pages: the web sign-in form (labels above their fields,
// one column that fits the agent's 500-point login window) and the simple
// account and agreement pages the agent links to, so that a first run meets
// no dead end. Each is a whole document; `error` (escaped here) is shown
// above the form when not empty. Pure functions.
std::string signInForm(const std::string& error);
std::string accountPage();
std::string agreementPage();

}  // namespace qn::devserver::pages
