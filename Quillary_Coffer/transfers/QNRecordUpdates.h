#pragma once

#include <optional>
#include <set>
#include <string>

#include "core/model/CofferDocument.h"
#include "core/model/QNFileRecord.h"
#include "transfers/QNTransferContext.h"

// The record writes of the transfer tasks and the structure operations.
// None of them raises: a failed write is logged with the caller's label and
// dropped, and the caller goes on. Thread-safe: the database serialises the
// writes; the object keeps no state of its own.
class QNRecordUpdates {
  public:
    explicit QNRecordUpdates(const QNTransferContext& context) : context_(context) {}

    // Saves (updates by id, else inserts and writes the new id back). False
    // when the write failed (logged).
    bool dbSaveOrUpdate(QNFileRecord& record, const std::string& context) const;
    void dbDelete(const QNFileRecord& record, const std::string& context) const;

    // The record becomes synced and linked to `doc` (the server's answer for
    // it): cloud id, the cloud's time, the server's MD5 (lower case) as hash
    // and synced hash (a folder keeps "DIR"), no failures; a record without
    // an inode takes the item's identity. Marks the upload as recent and
    // publishes the document's name. Returns the record as saved; none when
    // the write failed (logged).
    std::optional<QNFileRecord> updateDBAfterUpload(const QNFileRecord& record,
                                                    const CofferDocument& doc) const;

    // Writes the synced record of an item just placed at `targetPath`: the
    // record of the cloud id (moved to this path), else of the path, else a
    // new one. `knownHash` spares hashing the file again; without it the
    // file is hashed (a project: "DIR"). The user's confirmation of a
    // deletion at that path is forgotten: the item is back.
    void updateDBForDownload(const std::string& targetPath, const CofferDocument& doc,
                             const std::optional<std::string>& knownHash = std::nullopt) const;

    // A new synced folder record for a project found or created in the cloud.
    void saveFolderToDB(const std::string& path, const CofferDocument& doc) const;
    void saveFolderToDBById(const std::string& path, const std::string& remoteId,
                            const std::string& folderName) const;

  private:
    const QNTransferContext& context_;
};

// A document's MD5 in lower case, none when absent or empty.
std::optional<std::string> lowerCaseMd5(const CofferDocument& doc);
// The content hashes this device knows as its own for a document: the one it
// last synchronised (none: it synchronised none) and those it sent since, in
// lower case; "DIR" and empty hashes are left out. For
// CofferDocument::holdsForeignVersion.
std::set<std::string> ownVersionsOf(const std::optional<std::string>& syncedHash,
                                    const std::set<std::string>& sent = {});
// After an update call that opened an upload into a document now found to
// hold another device's version (`answer`): writes back the time the
// document held before the call (`before`), which the call replaced with this
// computer's, so that a policy comparing times compares the right ones.
// Returns `answer` with that time; a failure is logged and changes nothing.
CofferDocument putTimeBack(QNAPIServiceProtocol& api, const CofferDocument& answer,
                           const CofferDocument& before, const std::stop_token& stop = {});
// True for a project (a folder) of the cloud.
bool isProject(const CofferDocument& doc);
