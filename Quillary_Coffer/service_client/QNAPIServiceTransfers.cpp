// File contents to and from presigned addresses.
#include <sys/stat.h>

#include <future>

#include "core/logging/QNLogger.h"
#include "core/model/ServiceResponses.h"
#include "service_client/QNAPIService.h"
#include "service_client/QNPresignedURL.h"
#include "service_client/QNTemporaryDownloads.h"
#include "service_client/ServicePaths.h"

namespace fs = std::filesystem;

void QNAPIService::uploadToPresignedURL(const fs::path& fileURL, const std::string& presignedURL,
                                        std::stop_token stop) {
    struct stat info {};
    if (::stat(fileURL.c_str(), &info) == 0)
        checkStorageAvailability(static_cast<int64_t>(info.st_size), std::move(stop));

    std::promise<std::optional<QNError>> outcome;
    auto done = outcome.get_future();
    deps_.fileTransferManager->uploadFile(
        fileURL, presignedURL,
        [&outcome](std::optional<QNError> error) { outcome.set_value(std::move(error)); });
    if (auto error = done.get())
        throw *error;
    checkStorageUsageAndNotify();
}

fs::path QNAPIService::downloadCofferDocument(const CofferDocument& document,
                                              std::stop_token stop) {
    const auto response = performRequestAndDecode<PresignedURLResponse>(
        baseURL() + qn::service_paths::documentPath(document.id) + "/download", HTTPMethod::GET,
        nlohmann::json::object(), true, std::move(stop));
    if (auto reason = qn::presigned_url::refusalReason(response.downloadUrl)) {
        QNLogger::error("Refused download address for document " + document.id + ": " + *reason);
        throw QNError("QNAPIService", -1, "Invalid presigned URL.");
    }
    // A name of our own in the agent's private folder: the document's name comes
    // from the server and must not choose where bytes are written.
    const fs::path destination = QNTemporaryDownloads::shared().reserveFile("doc-");
    try {
        return downloadFile(response.downloadUrl, destination);
    } catch (...) {
        std::error_code ignored;
        fs::remove(destination, ignored);
        throw;
    }
}

// A file already at `to` is not removed first: the transfer manager replaces
// it in one step once the new contents are complete, so a failed download
// leaves the file that was there.
fs::path QNAPIService::downloadFile(const std::string& from, const fs::path& to) {
    std::promise<std::variant<fs::path, QNError>> outcome;
    auto done = outcome.get_future();
    deps_.fileTransferManager->downloadFile(from, to,
                                            [&outcome](std::variant<fs::path, QNError> result) {
                                                outcome.set_value(std::move(result));
                                            });
    auto result = done.get();
    if (auto* error = std::get_if<QNError>(&result))
        throw *error;
    return std::get<fs::path>(std::move(result));
}
