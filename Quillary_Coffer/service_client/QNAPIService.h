#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/Tasks.h"
#include "service_client/QNAPIServiceDependencies.h"
#include "service_client/QNAPIServiceProtocol.h"
#include "service_client/QNNetworkRequest.h"
#include "service_client/QNStorageFigureCache.h"
#include "service_client/RefreshFailureClassifier.h"

struct TokenAPIResponse;

// The agent's one client of the back end's REST API.
//
// Every request reads the base address, the access token and the API key
// anew, so a sign-in, a refresh or a sign-out takes effect with the next
// request. The request operations block the calling (worker) thread for the
// exchange and its retries; a std::stop_token cancels only the wait between
// attempts, never an exchange in flight (QNCancellationError).
//
// Thread safety: every operation may run concurrently from any number of
// threads. One lock guards the refresh in flight, held only to take or clear
// it. Endpoint operations are member functions defined in files of their own
// on top of the request operations below.
class QNAPIService : public QNAPIServiceProtocol {
  public:
    // The process's service client: QNTokenManager::shared(),
    // ConfigManager::shared(), JWTValidator::shared() and the process's HTTP
    // session. Created on first use, never destroyed.
    static const std::shared_ptr<QNAPIService>& shared();

    explicit QNAPIService(QNAPIServiceDependencies dependencies);

    // The back end's address as configured ("BackendURL"), "" when absent.
    std::string baseURL() const;
    // Consecutive refresh failures that did not end the session.
    int64_t refreshFailCount() const { return refreshFailures_.failCount(); }

    // Runs after every sign-out, on the main queue: the sign-in subsystem
    // checks its state there. Thread-safe; replaces an earlier callback.
    void setAfterSignOut(std::function<void()> callback);

    // One request decoded as T (T::fromJson), retried with back-off.
    template <class T>
    T performRequestAndDecode(const std::string& url, HTTPMethod method, const QNParameters& data,
                              bool isJSONRequest = true, std::stop_token stop = {});
    // One request, retried with back-off; the response body as bytes.
    std::string performRequestAndReturnData(const std::string& url, HTTPMethod method,
                                            const QNParameters& data, std::stop_token stop = {});
    // One request without a decoded answer, retried with back-off.
    void performRequestWithoutBody(const std::string& url, HTTPMethod method,
                                   const QNParameters& data, std::stop_token stop = {});

    // Runs `operation` and, while it fails with 401, 403, 429 or 5xx and
    // `attempt` is at most 5, waits (refreshing the token after 401 and 403)
    // and runs it again. Raises the last run's failure unchanged, the
    // refresh's failure, or QNCancellationError when `stop` ends a wait.
    template <class T>
    T executeWithRetry(int64_t attempt, const std::function<T()>& operation,
                       std::stop_token stop = {});

    qn::TimePoint fetchServerTime() override;
    void refreshToken() override;
    void ensureSessionValid() override;
    void logout() override;

    // Documents and projects (QNAPIServiceDocuments.cpp).
    CofferDocument getDocumentDetails(const std::string& documentId,
                                      std::stop_token stop = {}) override;
    void deleteDocument(const std::string& documentId, std::stop_token stop = {}) override;
    CofferDocument trashDocument(const std::string& documentId, bool trashed,
                                 std::stop_token stop = {}) override;
    CofferDocument renameDocument(const std::string& documentId, const std::string& newName,
                                  std::stop_token stop = {}) override;
    CofferDocument moveDocument(const std::string& documentId,
                                const std::optional<std::string>& newParentId,
                                std::stop_token stop = {}) override;
    CofferDocument updateDocument(const std::string& documentId, const std::string& name,
                                  qn::TimePoint modifiedDate,
                                  const std::optional<std::string>& parentId,
                                  std::stop_token stop = {}) override;
    CofferDocument createDocument(const std::string& name, const std::string& hash,
                                  qn::TimePoint modifiedDate,
                                  const std::optional<std::string>& parentId,
                                  std::stop_token stop = {}) override;
    CofferDocument createProject(const std::string& title,
                                 const std::optional<std::string>& description,
                                 const std::optional<std::string>& parentId,
                                 std::stop_token stop = {}) override;
    CofferDocument moveProject(const std::string& projectId,
                               const std::optional<std::string>& newParentId,
                               std::stop_token stop = {}) override;
    CofferDocument trashProject(const std::string& projectId, bool trashed,
                                std::stop_token stop = {}) override;
    CofferDocument renameProject(const std::string& projectId, const std::string& newTitle,
                                 std::stop_token stop = {}) override;
    void deleteProject(const std::string& projectId, std::stop_token stop = {}) override;

    // Listings (QNAPIServiceListing.cpp).
    QNListingPage fetchCofferDocuments(const std::string& cofferType, int64_t offset, int64_t limit,
                                       std::stop_token stop = {}) override;
    QNListingPage fetchProjectContents(const std::string& projectId, int64_t offset, int64_t limit,
                                       std::stop_token stop = {}) override;
    QNListingPage fetchSubProjects(const std::string& projectId, int64_t offset, int64_t limit,
                                   std::stop_token stop = {}) override;
    QNListingPage fetchDocumentsInParent(const std::optional<std::string>& parentId, int64_t offset,
                                         int64_t limit, std::stop_token stop = {}) override;
    QNListingItems fetchCofferListing(const std::string& cofferType, int64_t offset, int64_t limit,
                                      std::stop_token stop = {}) override;
    QNListingItems fetchSubProjectListing(const std::string& projectId, int64_t offset,
                                          int64_t limit, std::stop_token stop = {}) override;
    QNListingItems fetchDocumentListing(const std::optional<std::string>& parentId, int64_t offset,
                                        int64_t limit, std::stop_token stop = {}) override;

    // Storage usage and quota (QNAPIServiceStorage.cpp).
    QNStorageFigures fetchStorageUsage(std::stop_token stop = {}) override;
    void checkStorageUsageAndNotify() override;
    void checkStorageAvailability(int64_t bytes, std::stop_token stop = {}) override;
    void holdStorageChecks() override;
    void releaseStorageChecks() override;

    // Presigned transfers (QNAPIServiceTransfers.cpp).
    void uploadToPresignedURL(const std::filesystem::path& fileURL, const std::string& presignedURL,
                              std::stop_token stop = {}) override;
    std::filesystem::path downloadCofferDocument(const CofferDocument& document,
                                                 std::stop_token stop = {}) override;
    std::filesystem::path downloadFile(const std::string& from,
                                       const std::filesystem::path& to) override;

  private:
    // The common headers, "Authorization" and "X-API-Key"; absent without
    // an access token.
    std::optional<HTTPHeaders> getAuthenticatedHeaders() const;
    HTTPHeaders requireAuthenticatedHeaders() const;
    HTTPHeaders commonHeaders() const;
    QNRequestContext requestContext() const;
    void logRequest(HTTPMethod method, const std::string& url, const QNParameters& data) const;
    static void logFailureStatus(const QNError& failure);

    template <class T>
    T executeRequest(const std::string& url, HTTPMethod method, const QNParameters& data,
                     bool isJSONRequest);
    void retryLoop(int64_t attempt, const std::function<void()>& operation,
                   const std::stop_token& stop);
    void performRefreshToken();
    void storeRefreshedTokens(const TokenAPIResponse& response);
    bool isTrusted(const std::string& accessToken);

    QNAPIServiceDependencies deps_;

    std::mutex refreshMutex_;
    std::optional<std::shared_future<void>> refreshTask_;
    RefreshFailureClassifier refreshFailures_;

    std::mutex afterSignOutMutex_;
    std::function<void()> afterSignOut_;

    // The listings above for either form of a page: `Response` is the body
    // as read (QNCofferListResponse or QNCofferListItems, ProjectContainer or
    // ProjectChildren), `Page` what is returned.
    template <class Page, class Response>
    Page rootPage(const std::string& cofferType, int64_t offset, int64_t limit,
                  std::stop_token stop);
    template <class Page, class Response>
    Page documentsPage(const std::optional<std::string>& parentId, int64_t offset, int64_t limit,
                       std::stop_token stop);
    template <class Page, class Body>
    Page subProjectsPage(const std::string& projectId, int64_t offset, int64_t limit,
                         std::stop_token stop);

    // The missing API key is logged once per service, not once per request.
    mutable std::atomic<bool> warnedOfMissingApiKey_{false};

    // Sub-projects of a listing page resolved from their ids.
    std::vector<CofferDocument> resolveChildFolders(const std::vector<std::string>& ids,
                                                    const std::string& base,
                                                    const std::stop_token& stop);
    // One of them as a folder document; none when the back end answers 404.
    std::optional<CofferDocument> fetchChildFolder(const std::string& id, const std::string& base,
                                                   const std::stop_token& stop);

    // Starts one background storage check.
    void startStorageCheck();

    // Recent storage figures and the checks held back (QNStorageFigureCache.h).
    QNStorageFigureCache storageFigures_;

    // Background storage checks. Declared last: destroyed first, which ends
    // their retry waits and joins them before anything they use goes away.
    qn::WorkerExecutor storageChecks_{2};
};

template <class T>
T QNAPIService::executeRequest(const std::string& url, HTTPMethod method, const QNParameters& data,
                               bool isJSONRequest) {
    HTTPHeaders headers = requireAuthenticatedHeaders();
    logRequest(method, url, data);
    const QNNetworkRequest request(url, method, data, std::move(headers), isJSONRequest,
                                   requestContext());
    return request.performDecoding<T>();
}

template <class T>
T QNAPIService::performRequestAndDecode(const std::string& url, HTTPMethod method,
                                        const QNParameters& data, bool isJSONRequest,
                                        std::stop_token stop) {
    return executeWithRetry<T>(
        1,
        [&]() -> T {
            try {
                return executeRequest<T>(url, method, data, isJSONRequest);
            } catch (const QNError& failure) {
                logFailureStatus(failure);
                throw;
            }
        },
        std::move(stop));
}

template <class T>
T QNAPIService::executeWithRetry(int64_t attempt, const std::function<T()>& operation,
                                 std::stop_token stop) {
    if constexpr (std::is_void_v<T>) {
        retryLoop(attempt, operation, stop);
    } else {
        std::optional<T> value;
        retryLoop(
            attempt, [&] { value.emplace(operation()); }, stop);
        return std::move(*value);
    }
}
