#pragma once

#include <optional>
#include <string>

// The address the login web view opens: the back end's "account/sign-in"
// page with the query item "prompt" = "login", under the "qn" scheme.
//
// `backendURL` is the bundle's "BackendURL" as written. A value beginning
// with "https:" but not "https://" is repaired. The page's path is joined to
// the base's path with one "/" and any query of the base is kept, before
// "prompt". Each failure logs its error line and gives none (the caller
// reports an invalid URL). Pure apart from the log; thread-safe.
std::optional<std::string> makeLoginURL(const std::optional<std::string>& backendURL);
