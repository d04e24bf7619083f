#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dates.h"
#include "support/StubAPIService.h"
#include "support/TempHome.h"
#include "transfers/QNDocumentPolling.h"

namespace qn::testing {

inline std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// An in-memory cloud store: documents and projects with their contents,
// listings by parent, presigned transfers as plain copies. Each operation
// can be replaced by a hook (to fail it or change its answer); every call is
// counted by name. Thread-safe.
class FakeCloud : public StubAPIService {
  public:
    struct Item {
        CofferDocument doc;
        std::string contents;
        // A finished upload the service has not accepted yet ("PROCESSING");
        // until then the document shows its previous contents.
        std::optional<std::string> pending;
    };

    explicit FakeCloud(std::filesystem::path downloads) : downloads_(std::move(downloads)) {
        std::filesystem::create_directories(downloads_);
        ::chmod(downloads_.c_str(), 0700);
    }

    // Hooks: run before the operation; may throw to fail it.
    std::function<void(const std::string& operation)> before;
    // Changes a downloaded body before it is written.
    std::function<void(std::string& body)> corruptDownload;
    // The status a new or updated document shows to the poll; "UPLOADED" by default.
    std::function<std::string(int pollNumber)> statusForPoll;
    // The MD5 the server reports after an upload (default: of the bytes received).
    std::function<std::string(const std::string& bytes)> serverMd5;
    // The address handed out for an upload (default: a loopback https address).
    std::function<std::optional<std::string>()> uploadAddress;
    // The server's clock; none: fetchServerTime fails.
    std::optional<qn::TimePoint> serverTime;

    CofferDocument& add(CofferDocument doc, std::string contents = {}) {
        std::lock_guard lock(mutex_);
        if (doc.md5.has_value() == false && doc.objectType != "project")
            doc.md5 = md5Hex(contents);
        auto id = doc.id;
        items_[id] = {std::move(doc), std::move(contents), std::nullopt};
        return items_[id].doc;
    }
    std::optional<Item> item(const std::string& id) const {
        std::lock_guard lock(mutex_);
        auto found = items_.find(id);
        if (found == items_.end())
            return std::nullopt;
        return found->second;
    }
    std::vector<Item> all() const {
        std::lock_guard lock(mutex_);
        std::vector<Item> out;
        for (const auto& [id, item] : items_)
            out.push_back(item);
        return out;
    }
    // Another device sends `contents` into the document at `updatedAt`: the
    // service accepts it at once (`accepted`), or it waits as a finished
    // upload ("PROCESSING", replacing any other waiting there) until read.
    void anotherDeviceSends(const std::string& id, const std::string& contents,
                            const std::string& updatedAt, bool accepted = true) {
        std::lock_guard lock(mutex_);
        auto& item = existing(id);
        item.doc.updatedAt = updatedAt;
        if (!accepted) {
            item.pending = contents;
            item.doc.status = "PROCESSING";
            return;
        }
        item.pending.reset();
        item.contents = contents;
        item.doc.md5 = md5Hex(contents);
        item.doc.fileSize = static_cast<int64_t>(contents.size());
        item.doc.status = "UPLOADED";
    }
    int calls(const std::string& operation) const {
        std::lock_guard lock(mutex_);
        auto found = calls_.find(operation);
        return found == calls_.end() ? 0 : found->second;
    }

    // A finished upload is accepted when read (or shows the status that
    // `statusForPoll` gives).
    CofferDocument getDocumentDetails(const std::string& id, std::stop_token = {}) override {
        enter("getDocumentDetails");
        std::lock_guard lock(mutex_);
        auto& item = existing(id);
        if (item.pending || (statusForPoll && item.doc.status == "PROCESSING")) {
            const std::string status = statusForPoll ? statusForPoll(++polls_) : "UPLOADED";
            if (item.pending && isAcceptedDocumentStatus(status)) {
                item.contents = *std::exchange(item.pending, std::nullopt);
                item.doc.fileSize = static_cast<int64_t>(item.contents.size());
                item.doc.md5 = serverMd5 ? serverMd5(item.contents) : md5Hex(item.contents);
            }
            item.doc.status = status;
        }
        return item.doc;
    }
    CofferDocument createDocument(const std::string& name, const std::string&,
                                  qn::TimePoint modified,
                                  const std::optional<std::string>& parentId,
                                  std::stop_token = {}) override {
        enter("createDocument");
        CofferDocument doc = newItem(name, "document", parentId);
        doc.status = "PENDING";
        doc.updatedAt = qn::dates::formatRfc3339Millis(modified);
        doc.md5.reset();
        std::lock_guard lock(mutex_);
        items_[doc.id] = {doc, {}, std::nullopt};
        doc.presignedUploadUrl = address(doc.id);
        return doc;
    }
    // As the service answers: the new name, place and time, a fresh upload
    // address, and the status and contents the document holds until the new
    // upload is accepted.
    CofferDocument updateDocument(const std::string& id, const std::string& name,
                                  qn::TimePoint modified,
                                  const std::optional<std::string>& parentId,
                                  std::stop_token = {}) override {
        enter("updateDocument");
        std::lock_guard lock(mutex_);
        auto& item = existing(id);
        item.doc.name = name;
        item.doc.parentId = parentId;
        item.doc.updatedAt = qn::dates::formatRfc3339Millis(modified);
        CofferDocument doc = item.doc;
        doc.presignedUploadUrl = address(id);
        return doc;
    }
    CofferDocument moveDocument(const std::string& id, const std::optional<std::string>& parentId,
                                std::stop_token = {}) override {
        enter("moveDocument");
        std::lock_guard lock(mutex_);
        auto& item = existing(id);
        item.doc.parentId = parentId;
        return item.doc;
    }
    CofferDocument createProject(const std::string& title, const std::optional<std::string>&,
                                 const std::optional<std::string>& parentId,
                                 std::stop_token = {}) override {
        enter("createProject");
        CofferDocument doc = newItem(title, "project", parentId);
        doc.status = "ACTIVE";
        std::lock_guard lock(mutex_);
        items_[doc.id] = {doc, {}, std::nullopt};
        return doc;
    }
    void deleteDocument(const std::string& id, std::stop_token = {}) override {
        enter("deleteDocument");
        std::lock_guard lock(mutex_);
        existing(id);
        items_.erase(id);
    }
    CofferDocument trashDocument(const std::string& id, bool trashed,
                                 std::stop_token = {}) override {
        enter("trashDocument");
        return setTrashed(id, trashed);
    }
    CofferDocument trashProject(const std::string& id, bool trashed,
                                std::stop_token = {}) override {
        enter("trashProject");
        return setTrashed(id, trashed);
    }
    QNListingPage fetchCofferDocuments(const std::string&, int64_t offset, int64_t limit,
                                       std::stop_token = {}) override {
        enter("fetchCofferDocuments");
        return page(std::nullopt, offset, limit, Kind::all);
    }
    // A project's sub-projects and its documents are two lists, paged each on
    // its own, as the service pages them; the contents page merges one page
    // of each from the same offset, as the service client does.
    QNListingPage fetchProjectContents(const std::string& id, int64_t offset, int64_t limit,
                                       std::stop_token = {}) override {
        enter("fetchProjectContents");
        QNListingPage merged = page(id, offset, limit, Kind::projects);
        const auto folders = static_cast<int64_t>(merged.documents.size());
        QNListingPage documents = page(id, offset, limit, Kind::documents);
        for (auto& doc : documents.documents)
            merged.documents.push_back(std::move(doc));
        merged.total = folders + documents.total;
        return merged;
    }
    // Its total is the project's, both lists together, as the service reports it.
    QNListingPage fetchSubProjects(const std::string& id, int64_t offset, int64_t limit,
                                   std::stop_token = {}) override {
        enter("fetchSubProjects");
        QNListingPage folders = page(id, offset, limit, Kind::projects);
        folders.total = page(id, 0, 0, Kind::all).total;
        return folders;
    }
    QNListingPage fetchDocumentsInParent(const std::optional<std::string>& parentId, int64_t offset,
                                         int64_t limit, std::stop_token = {}) override {
        enter("fetchDocumentsInParent");
        return page(parentId, offset, limit, Kind::documents);
    }
    void uploadToPresignedURL(const std::filesystem::path& file, const std::string& url,
                              std::stop_token = {}) override {
        enter("uploadToPresignedURL");
        const std::string bytes = readFile(file);
        const std::string id = url.substr(url.rfind('/') + 1);
        std::lock_guard lock(mutex_);
        auto& item = existing(id);
        item.pending = bytes;
        item.doc.status = "PROCESSING";
    }
    std::filesystem::path downloadCofferDocument(const CofferDocument& doc,
                                                 std::stop_token = {}) override {
        enter("downloadCofferDocument");
        std::string body;
        {
            std::lock_guard lock(mutex_);
            body = existing(doc.id).contents;
        }
        if (corruptDownload)
            corruptDownload(body);
        const auto path = downloads_ / ("doc-" + std::to_string(++downloadsMade_));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || ::write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size()))
            throw QNError("PosixError", errno, "write");
        ::close(fd);
        return path;
    }
    qn::TimePoint fetchServerTime() override {
        enter("fetchServerTime");
        if (!serverTime)
            throw QNError("QNAPIService", -1, "Could not parse server Date header");
        return *serverTime;
    }
    QNStorageFigures fetchStorageUsage(std::stop_token = {}) override {
        enter("fetchStorageUsage");
        return {100, 100};
    }

  private:
    void enter(const std::string& operation) {
        {
            std::lock_guard lock(mutex_);
            ++calls_[operation];
        }
        if (before)
            before(operation);
    }
    Item& existing(const std::string& id) {
        auto found = items_.find(id);
        if (found == items_.end())
            throw QNError("APIError", 404, "Not found: " + id);
        return found->second;
    }
    CofferDocument newItem(const std::string& name, const char* type,
                           const std::optional<std::string>& parentId) {
        std::lock_guard lock(mutex_);
        for (const auto& [id, item] : items_)
            if (item.doc.name == name && item.doc.parentId == parentId && !item.doc.deletedAt)
                throw QNError("APIError", 409, "An item named " + name + " already exists");
        CofferDocument doc;
        doc.id = std::string(type) + "-" + std::to_string(++nextId_);
        doc.name = name;
        doc.objectType = type;
        doc.parentId = parentId;
        doc.updatedAt = "2024-05-01T10:00:00.250Z";
        doc.createdAt = doc.updatedAt;
        return doc;
    }
    std::optional<std::string> address(const std::string& id) const {
        if (uploadAddress)
            return uploadAddress();
        return "https://127.0.0.1/upload/" + id;
    }
    CofferDocument setTrashed(const std::string& id, bool trashed) {
        std::lock_guard lock(mutex_);
        auto& item = existing(id);
        if (trashed)
            item.doc.deletedAt = "2024-05-01T10:00:00Z";
        else
            item.doc.deletedAt.reset();
        return item.doc;
    }
    enum class Kind { all, projects, documents };
    // The children of one kind, projects before documents (each in the order
    // they were added), trashed ones left out as the service leaves them out.
    QNListingPage page(const std::optional<std::string>& parentId, int64_t offset, int64_t limit,
                       Kind kind) {
        std::lock_guard lock(mutex_);
        std::vector<CofferDocument> children;
        // Nothing of a folder in the trash is listed, as the service lists it.
        for (auto at = parentId; at;) {
            const auto found = items_.find(*at);
            if (found == items_.end())
                break;
            if (found->second.doc.deletedAt)
                return {};
            at = found->second.doc.parentId;
        }
        for (const bool projects : {true, false}) {
            if ((kind == Kind::projects && !projects) || (kind == Kind::documents && projects))
                continue;
            for (const auto& [id, item] : order())
                if (item->doc.parentId == parentId && !item->doc.deletedAt &&
                    (item->doc.objectType == "project") == projects)
                    children.push_back(item->doc);
        }
        QNListingPage page;
        page.total = static_cast<int64_t>(children.size());
        for (int64_t i = offset; i < std::min<int64_t>(offset + limit, page.total); ++i)
            page.documents.push_back(children[static_cast<size_t>(i)]);
        return page;
    }
    // Items in the order they were added (ids carry a rising number, or are the test's own).
    std::vector<std::pair<std::string, Item*>> order() {
        std::vector<std::pair<std::string, Item*>> out;
        for (auto& [id, item] : items_)
            out.emplace_back(id, &item);
        return out;
    }

    std::filesystem::path downloads_;
    mutable std::mutex mutex_;
    std::map<std::string, Item> items_;
    std::map<std::string, int> calls_;
    int nextId_ = 0;
    int polls_ = 0;
    int downloadsMade_ = 0;
};

}  // namespace qn::testing
