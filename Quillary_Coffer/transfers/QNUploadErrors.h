#pragma once

#include "platform/QNError.h"

// How the upload task reads the service's refusals. Pure, thread-safe.
namespace qn::upload_errors {

// The server still holds an unfinished upload of that name: the description
// (any letter case) or the raw response bytes (a JSON object) mention
// "pending upload" or "you have a pending". A decoded response is not read.
bool isPendingUploadError(const QNError& error);

// An item of that name exists: the description mentions "already exists" or
// "duplicate", or the decoded response object mentions "already exists". Raw
// response bytes are not read.
bool isNameConflictError(const QNError& error);

// The storage refused the bytes at an address no longer in use (404) or for a
// document that changed since the address was given (409): another upload of
// the document was opened meanwhile. Nothing was stored; no name collides.
bool isSupersededUploadAddress(const QNError& error);

// The storage quota check refused the upload ("QNAPIService" 413).
bool isQuotaExceeded(const QNError& error);

}  // namespace qn::upload_errors
