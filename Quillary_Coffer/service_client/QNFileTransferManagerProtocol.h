#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/QNError.h"

// Moves file contents to and from presigned addresses.
//
// Both operations return as soon as the transfer has been handed over; the
// completion is called exactly once, later, on a thread of the manager (never
// on the calling thread, never on the main queue).
class QNFileTransferManagerProtocol {
  public:
    // None on success, else the failure.
    using UploadCompletion = std::function<void(std::optional<QNError> error)>;
    // The destination on success, else the failure.
    using DownloadCompletion =
        std::function<void(std::variant<std::filesystem::path, QNError> result)>;

    virtual ~QNFileTransferManagerProtocol() = default;

    // Sends the file at `from` with PUT to the presigned address `to`.
    virtual void uploadFile(const std::filesystem::path& from, const std::string& to,
                            UploadCompletion completion) = 0;

    // Fetches the presigned address `from` with GET and places the contents
    // at `to` as a whole file, replacing what was there.
    virtual void downloadFile(const std::string& from, const std::filesystem::path& to,
                              DownloadCompletion completion) = 0;
};
