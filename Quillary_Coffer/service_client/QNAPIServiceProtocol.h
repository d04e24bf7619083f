#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "core/model/CofferDocument.h"
#include "platform/Clock.h"
#include "service_client/QNServiceResults.h"

// The cloud service client as the other subsystems hold it. Every operation
// blocks its caller until the exchange (with its retries) has ended, so call
// them from worker threads, never from the main queue. Failures are raised as
// QNError (domain, code, details).
class QNAPIServiceProtocol {
  public:
    virtual ~QNAPIServiceProtocol() = default;

    // The back end's clock, from the "Date" header of a HEAD request.
    virtual qn::TimePoint fetchServerTime() = 0;

    // Exchanges the refresh token for a new token pair; concurrent callers
    // share one exchange and its outcome.
    virtual void refreshToken() = 0;
    // A session must exist; a token that expires within 5 minutes is refreshed.
    virtual void ensureSessionValid() = 0;
    // Signs out on the server (when a refresh token is stored) and locally.
    // Never fails.
    virtual void logout() = 0;

    // Documents and projects. A `stop` request ends only a wait between
    // retries (QNCancellationError), never an exchange in flight. Identifiers
    // travel percent-encoded as one path segment.
    virtual CofferDocument getDocumentDetails(const std::string& documentId,
                                              std::stop_token stop = {}) = 0;
    // Then starts a storage check (checkStorageUsageAndNotify).
    virtual void deleteDocument(const std::string& documentId, std::stop_token stop = {}) = 0;
    // true moves the document to the trash, false restores it.
    virtual CofferDocument trashDocument(const std::string& documentId, bool trashed,
                                         std::stop_token stop = {}) = 0;
    virtual CofferDocument renameDocument(const std::string& documentId, const std::string& newName,
                                          std::stop_token stop = {}) = 0;
    // No new parent: the top level of the store.
    virtual CofferDocument moveDocument(const std::string& documentId,
                                        const std::optional<std::string>& newParentId,
                                        std::stop_token stop = {}) = 0;
    virtual CofferDocument updateDocument(const std::string& documentId, const std::string& name,
                                          qn::TimePoint modifiedDate,
                                          const std::optional<std::string>& parentId,
                                          std::stop_token stop = {}) = 0;
    // `hash` is accepted and not sent. The answer carries the upload address.
    virtual CofferDocument createDocument(const std::string& name, const std::string& hash,
                                          qn::TimePoint modifiedDate,
                                          const std::optional<std::string>& parentId,
                                          std::stop_token stop = {}) = 0;
    virtual CofferDocument createProject(const std::string& title,
                                         const std::optional<std::string>& description,
                                         const std::optional<std::string>& parentId,
                                         std::stop_token stop = {}) = 0;
    virtual CofferDocument moveProject(const std::string& projectId,
                                       const std::optional<std::string>& newParentId,
                                       std::stop_token stop = {}) = 0;
    virtual CofferDocument trashProject(const std::string& projectId, bool trashed,
                                        std::stop_token stop = {}) = 0;
    virtual CofferDocument renameProject(const std::string& projectId, const std::string& newTitle,
                                         std::stop_token stop = {}) = 0;
    // Then starts a storage check (checkStorageUsageAndNotify).
    virtual void deleteProject(const std::string& projectId, std::stop_token stop = {}) = 0;

    // Listings, one page at a time.
    virtual QNListingPage fetchCofferDocuments(const std::string& cofferType, int64_t offset,
                                               int64_t limit, std::stop_token stop = {}) = 0;
    // The project's sub-projects (as folder documents) and then its documents.
    // Raises when any part cannot be read: a partial page would make missing
    // items look deleted. Only a sub-project answered with 404 is left out.
    virtual QNListingPage fetchProjectContents(const std::string& projectId, int64_t offset,
                                               int64_t limit, std::stop_token stop = {}) = 0;
    // One page of the project's sub-projects alone (as folder documents),
    // paged by `offset` and `limit` on their own. Its `total` is what the
    // back end reports for the whole project, sub-projects and documents
    // together (0 when it reports none). Raises as fetchProjectContents.
    virtual QNListingPage fetchSubProjects(const std::string& projectId, int64_t offset,
                                           int64_t limit, std::stop_token stop = {}) = 0;
    // One page of the documents (not projects) under a project, or at the top
    // level without one; `total` counts the documents alone.
    virtual QNListingPage fetchDocumentsInParent(const std::optional<std::string>& parentId,
                                                 int64_t offset, int64_t limit,
                                                 std::stop_token stop = {}) = 0;

    // The same three listings held compactly (CofferListing), as a full sync
    // reads the whole tree: the kept fields of each item, and from the back
    // end read straight from the body. Raise as their counterparts above; by
    // default those, converted.
    virtual QNListingItems fetchCofferListing(const std::string& cofferType, int64_t offset,
                                              int64_t limit, std::stop_token stop = {}) {
        QNListingPage page = fetchCofferDocuments(cofferType, offset, limit, std::move(stop));
        return {CofferListing(page.documents), page.total};
    }
    virtual QNListingItems fetchSubProjectListing(const std::string& projectId, int64_t offset,
                                                  int64_t limit, std::stop_token stop = {}) {
        QNListingPage page = fetchSubProjects(projectId, offset, limit, std::move(stop));
        return {CofferListing(page.documents), page.total};
    }
    virtual QNListingItems fetchDocumentListing(const std::optional<std::string>& parentId,
                                                int64_t offset, int64_t limit,
                                                std::stop_token stop = {}) {
        QNListingPage page = fetchDocumentsInParent(parentId, offset, limit, std::move(stop));
        return {CofferListing(page.documents), page.total};
    }

    // Storage in use and the quota (1,000,000,000 bytes when none is given).
    virtual QNStorageFigures fetchStorageUsage(std::stop_token stop = {}) = 0;
    // Starts a background check that warns the user from 85 % of the quota
    // on and posts "QNStorageUsageUpdated"; returns at once, never fails.
    virtual void checkStorageUsageAndNotify() = 0;
    // Raises "QNAPIService" 413 when `bytes` more would exceed the quota.
    // Recent figures (a few minutes old) with the bytes let in since may let
    // the upload pass without a request; a refusal always rests on fresh ones.
    virtual void checkStorageAvailability(int64_t bytes, std::stop_token stop = {}) = 0;
    // Between a hold and its release (holds nest), the storage checks that
    // uploads and deletions start are noted, and one check runs at the last
    // release: a sync cycle makes one usage request, not one per change.
    virtual void holdStorageChecks() {}
    virtual void releaseStorageChecks() {}

    // Presigned transfers. They wait for the transfer's end whatever `stop`
    // says; `stop` reaches only the requests made before it.
    virtual void uploadToPresignedURL(const std::filesystem::path& fileURL,
                                      const std::string& presignedURL,
                                      std::stop_token stop = {}) = 0;
    // Downloads the document's contents into a new file of the agent's private
    // temporary folder (named by the agent, never after the document) and
    // returns its path; the caller moves it on.
    virtual std::filesystem::path downloadCofferDocument(const CofferDocument& document,
                                                         std::stop_token stop = {}) = 0;
    // Downloads `from` into `to` and returns `to`. A file already at `to` is
    // replaced in one step by the complete contents; a failure leaves it as it was.
    virtual std::filesystem::path downloadFile(const std::string& from,
                                               const std::filesystem::path& to) = 0;
};
