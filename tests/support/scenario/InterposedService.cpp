/*
 * Wraps another service client so that a test can run an action just before the nth call of a
 * named operation. before() arms an action; an operation that can be interposed calls enter()
 * first, which counts the armed entries down and runs the one that comes due, and then forwards
 * its arguments to inner_. The armed entries are shared by all callers and guarded by mutex_.
 * Session, storage and plain file-download calls are forwarded without counting, so an action
 * armed under one of their names does not come due.
 */
#include "support/scenario/InterposedService.h"

namespace qn::testing {

// Counting starts when the action is armed, not with the service's first call: armed with nth 2
// after three calls, it runs on the fifth. `nth` must be at least 1, since the count is lowered
// before it is compared with zero. `operation` has to match the method's name exactly; a misspelt
// name is accepted and simply stays armed.
void InterposedService::before(const std::string& operation, int nth,
                               std::function<void()> action) {
    std::lock_guard lock(mutex_);
    armed_.emplace(operation, Armed{nth, std::move(action)});
}

// Also true when nothing was ever armed. An entry is removed just before its action runs, so with
// several threads this can turn true while the last action is still at work.
bool InterposedService::allRan() const {
    std::lock_guard lock(mutex_);
    return armed_.empty();
}

// Called at the start of an interposed operation, on the caller's thread. If the action throws,
// the exception leaves through the operation and the inner service is not called, which lets a
// test make one chosen call fail.
void InterposedService::enter(const std::string& operation) {
    // Carries the action out of the locked block, so that it runs with mutex_ released: it may
    // itself arm another action or call this service, and a slow one does not hold up other
    // threads' calls.
    std::function<void()> due;
    {
        std::lock_guard lock(mutex_);
        auto [first, last] = armed_.equal_range(operation);
        for (auto it = first; it != last; ++it) {
            // With nth 2 the first call lowers the count to 1 and passes, and the second lowers it
            // to 0 and takes the action.
            if (--it->second.remaining == 0) {
                due = std::move(it->second.action);
                // Erasing makes the action run once and leaves `it` invalid, so the loop has to
                // stop here. One call therefore runs at most one action, and entries not yet
                // reached keep their count.
                armed_.erase(it);
                break;
            }
        }
    }
    // Empty when nothing came due.
    if (due)
        due();
}

qn::TimePoint InterposedService::fetchServerTime() {
    enter("fetchServerTime");
    return inner_->fetchServerTime();
}
// The three session calls go straight through, so token refreshes and session checks do not shift
// any count.
void InterposedService::refreshToken() {
    inner_->refreshToken();
}
void InterposedService::ensureSessionValid() {
    inner_->ensureSessionValid();
}
void InterposedService::logout() {
    inner_->logout();
}
// The stop token shares its state with its source, so a stop requested while the action runs is
// seen by the inner call.
CofferDocument InterposedService::getDocumentDetails(const std::string& id, std::stop_token stop) {
    enter("getDocumentDetails");
    return inner_->getDocumentDetails(id, std::move(stop));
}
void InterposedService::deleteDocument(const std::string& id, std::stop_token stop) {
    enter("deleteDocument");
    inner_->deleteDocument(id, std::move(stop));
}
// Trashing and restoring share one name, so calls with `trashed` true and false count together.
CofferDocument InterposedService::trashDocument(const std::string& id, bool trashed,
                                                std::stop_token stop) {
    enter("trashDocument");
    return inner_->trashDocument(id, trashed, std::move(stop));
}
CofferDocument InterposedService::renameDocument(const std::string& id, const std::string& name,
                                                 std::stop_token stop) {
    enter("renameDocument");
    return inner_->renameDocument(id, name, std::move(stop));
}
// An empty `parent` is passed on as it is; its meaning is left to the inner service.
CofferDocument InterposedService::moveDocument(const std::string& id,
                                               const std::optional<std::string>& parent,
                                               std::stop_token stop) {
    enter("moveDocument");
    return inner_->moveDocument(id, parent, std::move(stop));
}
CofferDocument InterposedService::updateDocument(const std::string& id, const std::string& name,
                                                 qn::TimePoint modified,
                                                 const std::optional<std::string>& parent,
                                                 std::stop_token stop) {
    enter("updateDocument");
    return inner_->updateDocument(id, name, modified, parent, std::move(stop));
}
// An action here runs before the inner service hears of the document, so a test can change the
// server's or the disk's state between the caller's decision and the request.
CofferDocument InterposedService::createDocument(const std::string& name, const std::string& hash,
                                                 qn::TimePoint modified,
                                                 const std::optional<std::string>& parent,
                                                 std::stop_token stop) {
    enter("createDocument");
    return inner_->createDocument(name, hash, modified, parent, std::move(stop));
}
CofferDocument InterposedService::createProject(const std::string& title,
                                                const std::optional<std::string>& description,
                                                const std::optional<std::string>& parent,
                                                std::stop_token stop) {
    enter("createProject");
    return inner_->createProject(title, description, parent, std::move(stop));
}
CofferDocument InterposedService::moveProject(const std::string& id,
                                              const std::optional<std::string>& parent,
                                              std::stop_token stop) {
    enter("moveProject");
    return inner_->moveProject(id, parent, std::move(stop));
}
CofferDocument InterposedService::trashProject(const std::string& id, bool trashed,
                                               std::stop_token stop) {
    enter("trashProject");
    return inner_->trashProject(id, trashed, std::move(stop));
}
CofferDocument InterposedService::renameProject(const std::string& id, const std::string& title,
                                                std::stop_token stop) {
    enter("renameProject");
    return inner_->renameProject(id, title, std::move(stop));
}
void InterposedService::deleteProject(const std::string& id, std::stop_token stop) {
    enter("deleteProject");
    inner_->deleteProject(id, std::move(stop));
}
// Each page is a call of its own: an action armed with nth 2 runs between the first and second
// page of a listing, where a test can change what the later page will show.
QNListingPage InterposedService::fetchCofferDocuments(const std::string& type, int64_t offset,
                                                      int64_t limit, std::stop_token stop) {
    enter("fetchCofferDocuments");
    return inner_->fetchCofferDocuments(type, offset, limit, std::move(stop));
}
QNListingPage InterposedService::fetchProjectContents(const std::string& id, int64_t offset,
                                                      int64_t limit, std::stop_token stop) {
    enter("fetchProjectContents");
    return inner_->fetchProjectContents(id, offset, limit, std::move(stop));
}
QNListingPage InterposedService::fetchSubProjects(const std::string& id, int64_t offset,
                                                  int64_t limit, std::stop_token stop) {
    enter("fetchSubProjects");
    return inner_->fetchSubProjects(id, offset, limit, std::move(stop));
}
QNListingPage InterposedService::fetchDocumentsInParent(const std::optional<std::string>& parent,
                                                        int64_t offset, int64_t limit,
                                                        std::stop_token stop) {
    enter("fetchDocumentsInParent");
    return inner_->fetchDocumentsInParent(parent, offset, limit, std::move(stop));
}
// The listing variants count under their own names, apart from the page-returning fetches above.
// Calls that inner_ makes on itself do not come back through this wrapper and are not counted.
QNListingItems InterposedService::fetchCofferListing(const std::string& type, int64_t offset,
                                                     int64_t limit, std::stop_token stop) {
    enter("fetchCofferListing");
    return inner_->fetchCofferListing(type, offset, limit, std::move(stop));
}
QNListingItems InterposedService::fetchSubProjectListing(const std::string& id, int64_t offset,
                                                         int64_t limit, std::stop_token stop) {
    enter("fetchSubProjectListing");
    return inner_->fetchSubProjectListing(id, offset, limit, std::move(stop));
}
QNListingItems InterposedService::fetchDocumentListing(const std::optional<std::string>& parent,
                                                       int64_t offset, int64_t limit,
                                                       std::stop_token stop) {
    enter("fetchDocumentListing");
    return inner_->fetchDocumentListing(parent, offset, limit, std::move(stop));
}
// The storage calls, down to the release of held checks, are not counted.
QNStorageFigures InterposedService::fetchStorageUsage(std::stop_token stop) {
    return inner_->fetchStorageUsage(std::move(stop));
}
void InterposedService::checkStorageUsageAndNotify() {
    inner_->checkStorageUsageAndNotify();
}
void InterposedService::checkStorageAvailability(int64_t bytes, std::stop_token stop) {
    inner_->checkStorageAvailability(bytes, std::move(stop));
}
// Holding and releasing are both handed to inner_, so the held state lives there and not in this
// wrapper.
void InterposedService::holdStorageChecks() {
    inner_->holdStorageChecks();
}
void InterposedService::releaseStorageChecks() {
    inner_->releaseStorageChecks();
}
// The action runs before the inner service is given the file, so a test can still change or remove
// it on disk at that point.
void InterposedService::uploadToPresignedURL(const std::filesystem::path& file,
                                             const std::string& url, std::stop_token stop) {
    enter("uploadToPresignedURL");
    inner_->uploadToPresignedURL(file, url, std::move(stop));
}
// Only the download by document is counted; downloadFile below is forwarded directly and takes no
// stop token.
std::filesystem::path InterposedService::downloadCofferDocument(const CofferDocument& doc,
                                                                std::stop_token stop) {
    enter("downloadCofferDocument");
    return inner_->downloadCofferDocument(doc, std::move(stop));
}
std::filesystem::path InterposedService::downloadFile(const std::string& from,
                                                      const std::filesystem::path& to) {
    return inner_->downloadFile(from, to);
}

}  // namespace qn::testing
