#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "service_client/QNAPIServiceProtocol.h"

namespace qn::testing {

// The service client of an engine with a seam in front of every request:
// before the call named (as the interface names it, "trashProject") is made
// for the nth time, the test's action runs on the calling thread, so that
// another device can act between a listing and a task, or between two
// requests of one task. Everything else goes to the real client unchanged.
//
// Thread-safe: actions are armed from the test's thread and run once, on the
// engine's thread that makes the call.
class InterposedService final : public QNAPIServiceProtocol {
  public:
    explicit InterposedService(std::shared_ptr<QNAPIServiceProtocol> inner)
        : inner_(std::move(inner)) {}

    // Runs `action` once, before the `nth` call of `operation` from now.
    void before(const std::string& operation, int nth, std::function<void()> action);
    // Whether every action armed has run.
    bool allRan() const;

    qn::TimePoint fetchServerTime() override;
    void refreshToken() override;
    void ensureSessionValid() override;
    void logout() override;
    CofferDocument getDocumentDetails(const std::string& id, std::stop_token stop) override;
    void deleteDocument(const std::string& id, std::stop_token stop) override;
    CofferDocument trashDocument(const std::string& id, bool trashed,
                                 std::stop_token stop) override;
    CofferDocument renameDocument(const std::string& id, const std::string& name,
                                  std::stop_token stop) override;
    CofferDocument moveDocument(const std::string& id, const std::optional<std::string>& parent,
                                std::stop_token stop) override;
    CofferDocument updateDocument(const std::string& id, const std::string& name,
                                  qn::TimePoint modified, const std::optional<std::string>& parent,
                                  std::stop_token stop) override;
    CofferDocument createDocument(const std::string& name, const std::string& hash,
                                  qn::TimePoint modified, const std::optional<std::string>& parent,
                                  std::stop_token stop) override;
    CofferDocument createProject(const std::string& title,
                                 const std::optional<std::string>& description,
                                 const std::optional<std::string>& parent,
                                 std::stop_token stop) override;
    CofferDocument moveProject(const std::string& id, const std::optional<std::string>& parent,
                               std::stop_token stop) override;
    CofferDocument trashProject(const std::string& id, bool trashed, std::stop_token stop) override;
    CofferDocument renameProject(const std::string& id, const std::string& title,
                                 std::stop_token stop) override;
    void deleteProject(const std::string& id, std::stop_token stop) override;
    QNListingPage fetchCofferDocuments(const std::string& type, int64_t offset, int64_t limit,
                                       std::stop_token stop) override;
    QNListingPage fetchProjectContents(const std::string& id, int64_t offset, int64_t limit,
                                       std::stop_token stop) override;
    QNListingPage fetchSubProjects(const std::string& id, int64_t offset, int64_t limit,
                                   std::stop_token stop) override;
    QNListingPage fetchDocumentsInParent(const std::optional<std::string>& parent, int64_t offset,
                                         int64_t limit, std::stop_token stop) override;
    QNListingItems fetchCofferListing(const std::string& type, int64_t offset, int64_t limit,
                                      std::stop_token stop) override;
    QNListingItems fetchSubProjectListing(const std::string& id, int64_t offset, int64_t limit,
                                          std::stop_token stop) override;
    QNListingItems fetchDocumentListing(const std::optional<std::string>& parent, int64_t offset,
                                        int64_t limit, std::stop_token stop) override;
    QNStorageFigures fetchStorageUsage(std::stop_token stop) override;
    void checkStorageUsageAndNotify() override;
    void checkStorageAvailability(int64_t bytes, std::stop_token stop) override;
    void holdStorageChecks() override;
    void releaseStorageChecks() override;
    void uploadToPresignedURL(const std::filesystem::path& file, const std::string& url,
                              std::stop_token stop) override;
    std::filesystem::path downloadCofferDocument(const CofferDocument& doc,
                                                 std::stop_token stop) override;
    std::filesystem::path downloadFile(const std::string& from,
                                       const std::filesystem::path& to) override;

  private:
    struct Armed {
        int remaining;
        std::function<void()> action;
    };
    void enter(const std::string& operation);

    std::shared_ptr<QNAPIServiceProtocol> inner_;
    mutable std::mutex mutex_;
    std::multimap<std::string, Armed> armed_;
};

}  // namespace qn::testing
