#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BlobStore.h"
#include "ItemStore.h"
#include "Presigner.h"
#include "UploadAcceptor.h"
#include "UserStore.h"
#include "platform/Clock.h"

namespace qn::devserver {

struct NewDocument {
    std::string name;
    std::optional<std::string> parentId;
    std::vector<std::string> tags;
    std::string cofferType = "private";
    std::optional<int64_t> modifiedAt;  // ms; the time of the content about to be sent
};

struct NewProject {
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> parentId;
    std::string cofferType = "private";
};

// What a PATCH asks for; absent members stay as they are.
struct ItemChanges {
    std::optional<std::string> name;
    std::optional<std::optional<std::string>> parentId;  // inner none: the top level
    std::optional<bool> trashed;
    std::optional<int64_t> modifiedAt;  // documents: new content follows
};

// A document with the presigned address for its next content, when one was
// handed out.
struct IssuedItem {
    Item item;
    std::optional<std::string> uploadUrl;
};

struct ProjectContents {
    Item project;
    ListPage children;   // sub-projects
    ListPage documents;  // documents
};

// The store's rules for documents and projects of one user: names are valid
// and unique among the live items of a folder; parents are live projects of
// the same user; a project never moves below itself; trashed items leave the
// listings; deletion removes a whole subtree and its contents. Another user's
// item is "not found". Every refusal raises ApiError and changes nothing.
// Thread-safe (each operation runs under the database's lock).
class CofferService {
  public:
    CofferService(ItemStore& items, UserStore& users, BlobStore& blobs, UploadAcceptor& acceptor,
                  const Presigner& presigner, std::shared_ptr<Clock> clock,
                  int64_t presignTtlSeconds)
        : items_(items),
          users_(users),
          blobs_(blobs),
          acceptor_(acceptor),
          presigner_(presigner),
          clock_(std::move(clock)),
          presignTtl_(presignTtlSeconds) {}

    ListPage listTopLevel(const std::string& userId, const std::optional<std::string>& cofferType,
                          int64_t offset, int64_t limit);
    ListPage listDocuments(const std::string& userId, const std::optional<std::string>& parentId,
                           int64_t offset, int64_t limit);
    ProjectContents projectContents(const std::string& userId, const std::string& projectId,
                                    int64_t offset, int64_t limit);

    // Any item of the user, document or project.
    Item getItem(const std::string& userId, const std::string& id);

    IssuedItem createDocument(const std::string& userId, const NewDocument& draft);
    IssuedItem updateDocument(const std::string& userId, const std::string& id,
                              const ItemChanges& changes);
    void deleteDocument(const std::string& userId, const std::string& id);

    Item createProject(const std::string& userId, const NewProject& draft);
    Item updateProject(const std::string& userId, const std::string& id,
                       const ItemChanges& changes);
    void deleteProject(const std::string& userId, const std::string& id);

    // A presigned GET address of the document's current content.
    std::string downloadUrl(const std::string& userId, const std::string& id);

    struct Usage {
        int64_t used = 0;
        int64_t limit = 0;
    };
    Usage usage(const std::string& userId);

  private:
    Item requireItem(const std::string& userId, const std::string& id, const char* objectType);
    void requireParent(const std::string& userId, const std::optional<std::string>& parentId);
    void requireFreeName(const Item& item, const std::optional<std::string>& parentId,
                         const std::string& name, bool creatingDocument);
    // A new item whose name is valid and free and whose parent is a live
    // project of the user; the caller holds the database's lock until it is
    // inserted.
    Item newCheckedItem(const std::string& userId, const char* objectType, const std::string& name,
                        const std::optional<std::string>& parentId, const std::string& cofferType);
    void applyChanges(Item& item, const ItemChanges& changes, int64_t now);
    std::string newUploadUrl(Item& item);
    void deleteItem(const std::string& userId, const std::string& id, const char* objectType);
    int64_t now() const;

    ItemStore& items_;
    UserStore& users_;
    BlobStore& blobs_;
    UploadAcceptor& acceptor_;
    const Presigner& presigner_;
    std::shared_ptr<Clock> clock_;
    int64_t presignTtl_;
};

}  // namespace qn::devserver
