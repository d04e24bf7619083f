#pragma once

#include <string>

#include "platform/QNError.h"

// The errors of failed file operations: domain kDomain, the errno as code,
// strerror's text as description and the operation under "operation".
namespace qn::posix_errors {

inline constexpr const char* kDomain = "PosixError";

// A failed file operation; `what` names the operation and the file.
QNError fromErrno(int error, const std::string& what);

}  // namespace qn::posix_errors
