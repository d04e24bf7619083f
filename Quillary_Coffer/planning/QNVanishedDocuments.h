#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "planning/QNRemoteListing.h"
#include "planning/QNSyncStrategy.h"

// The pass over linked records after the cloud documents were decided:
//
// - the document is still listed but the item is gone from its path: the
//   item is looked for (same item by identity, else same content, else the
//   path standardised; never where another linked record stands) and the
//   record follows it, taking the place of a new record the scan made for
//   it there; when it is nowhere, the
//   cloud copy is deleted (authorised paths only, the others await the user's
//   confirmation) or the record is forgotten;
// - the document is no longer listed: the record is re-linked to a listed
//   document of the same name and path; otherwise the local item is deleted
//   only when it still holds exactly what was synced (a folder: everything
//   below it tracked and unchanged), else it is kept and uploaded again. A
//   listing that would remove too much is refused whole (QNListingGuard).
//
// Never raises; record writes go through QNSyncDBHelpers.
class QNVanishedDocumentsPass {
  public:
    QNVanishedDocumentsPass(const QNPlanningTools& tools, const QNSyncContext& context,
                            const QNSettingsManagerProtocol& settings,
                            const std::filesystem::path& syncFolder);

    void processDeletionsAndDiscrepancies(const std::vector<QNFileRecord>& allRecords,
                                          const qn::planning::ListedDocuments& uniqueRemoteDocs,
                                          QNSyncPlan& plan, bool allowRemoteDelete);

    // The first folder below the sync folder that is the record's item.
    std::optional<std::string> findLocalFolderByInode(const QNFileRecord& record);
    // The first file below the sync folder that is the record's item (by
    // identity, never one with several hard links), else the first whose
    // content has the record's hash. Either way only at a place no record
    // linked to another cloud document holds: that is another item.
    std::optional<std::string> findLocalFileWithHash(const QNFileRecord& record);

  private:
    class Run;

    // No record linked to a cloud document holds `path`, unless `record`.
    bool isFreeFor(const std::string& path, const QNFileRecord& record) const;

    const QNPlanningTools& tools_;
    const QNSyncContext& context_;
    const QNSettingsManagerProtocol& settings_;
    const std::filesystem::path syncFolder_;
    const std::string root_;
};
