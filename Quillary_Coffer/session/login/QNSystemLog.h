#pragma once

#include <functional>
#include <string>

// Writes one error line to the system journal through syslog(3) (facility
// user, ident "quillary-coffer"). Thread-safe; a failure is not reported.
void qnSystemLogError(const std::string& message);

// Where the login writes lines meant for the system journal; tests install
// their own to read them.
using QNSystemLogWriter = std::function<void(const std::string& message)>;
