#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/model/CofferDocument.h"
#include "core/model/QNFileRecord.h"
#include "transfers/QNTransferContext.h"

// Moves the cloud folder of a folder deleted on this computer to Coffer's
// trash, except what changed in the cloud since this computer last synced
// it: a document another device added or changed (or whose upload another
// device finished and the service has not accepted yet), and a folder
// another device made. Those stay in Coffer, with the folders above them;
// the rest of the folder goes to the trash. A version that lands while the
// folder goes is kept as well: the documents of a folder trashed whole are
// read again, and the folder comes back out when one of them changed; a
// document trashed on its own comes back when the trash's answer shows a
// version of another device. (A document another device adds or sends once
// the folder is in the trash is that device's to save: its upload sees where
// it went.)
//
// One object per deletion; blocking, on a worker. Raises the service's error
// (QNError): what went to the trash before it stays there.
class QNFolderTrash {
  public:
    // `childRecords`: the records below the folder, as this computer last
    // synced them.
    QNFolderTrash(const QNTransferContext& context, const std::vector<QNFileRecord>& childRecords);

    // Trashes the project `projectId` (the folder `name`) as said above.
    // True when it went whole; else `kept()` names what stayed.
    bool trash(const std::string& projectId, const std::string& name);
    // What stayed in Coffer, as paths below the deleted folder's parent.
    const std::vector<std::string>& kept() const { return kept_; }

  private:
    // A project as read: its documents, the sub-projects this computer knows
    // (read in turn) and those it does not know.
    struct Folder {
        std::string id;
        std::string path;
        std::vector<CofferDocument> documents;
        std::vector<Folder> known;
        std::vector<CofferDocument> unknown;
    };

    Folder read(const std::string& id, const std::string& path) const;
    // Reads every document of `folder` again (the service lists nothing of a
    // folder in the trash, but answers for each document), updating them.
    void readAgain(Folder& folder) const;
    // The paths of what changed in `folder` and below.
    std::vector<std::string> changedIn(const Folder& folder) const;
    bool changed(const CofferDocument& doc) const;
    bool trashFolder(const std::string& id, const std::string& path);
    // Trashes what did not change, keeping `folder` itself and what changed.
    void trashAround(const Folder& folder);
    void markTrashed(const Folder& folder) const;

    const QNTransferContext& context_;
    std::map<std::string, QNFileRecord> known_;  // by cloud id
    std::vector<std::string> kept_;
};
