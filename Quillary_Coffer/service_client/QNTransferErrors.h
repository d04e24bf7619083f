#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "platform/PosixErrors.h"
#include "platform/QNError.h"

// The errors of presigned transfers.
//
// Transport failures carry the service client's transport domain with the
// codes other subsystems test for (-1001 is a time-out, -999 a cancellation,
// -1005 a lost connection) and curl's own message as description; local file
// failures are those of qn::posix_errors.
namespace qn::transfer_errors {

inline constexpr const char* kTransferDomain = "FileTransferError";

// A failed curl transfer; `message` is curl's error buffer (may be empty).
QNError fromCurl(CURLcode code, const std::string& message);

using qn::posix_errors::fromErrno;

// The answer of a presigned download outside 200 to 299 ("HTTP status 404").
QNError downloadStatus(int64_t status);

// An upload that ended without a transport error but not with a 2xx status
// (-1 when no HTTP response arrived): "HTTP status 500".
QNError uploadStatus(int64_t code);

// A presigned address the agent does not send to or fetch from.
QNError refusedAddress(const std::string& reason);

// Transfers that were still running or waiting when their manager ended.
QNError cancelled();

}  // namespace qn::transfer_errors
