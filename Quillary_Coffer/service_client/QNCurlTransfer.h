#pragma once

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "platform/QNError.h"
#include "service_client/QNTemporaryDownloads.h"
#include "service_client/QNTransferThrottle.h"

// One presigned transfer on one curl easy handle, run to its end on the
// calling thread. The handle is reset first, so that a handle (and the
// connection it keeps) can serve one transfer after another.
namespace qn::curl_transfer {

struct Limits {
    // Longest wait for a connection or for the next byte in either direction.
    // A transfer that keeps moving is never cut off, however long it takes.
    std::chrono::seconds idleTimeout;
};

struct Hooks {
    QNTransferThrottle* throttle = nullptr;  // none: unlimited
    std::stop_token stop;                    // ends the transfer when requested
};

// PUT of the file's bytes, streamed from the file. None on a 2xx answer.
std::optional<QNError> upload(CURL* curl, const std::filesystem::path& from, const std::string& to,
                              const Limits& limits, const Hooks& hooks);

// GET into a new file of `temporary`, flushed to disk, then moved to `to`
// whole. No file is left in the temporary folder, and `to` is untouched, when
// it fails.
std::variant<std::filesystem::path, QNError> download(CURL* curl, const std::string& from,
                                                      const std::filesystem::path& to,
                                                      QNTemporaryDownloads& temporary,
                                                      const Limits& limits, const Hooks& hooks);

}  // namespace qn::curl_transfer
