#pragma once

#include <filesystem>

#include "structure_ops/QNConflictResolutions.h"
#include "structure_ops/QNLoserCopies.h"
#include "structure_ops/QNStructureContext.h"

// The resolutions of one conflict on the sync folder, the records and the
// cloud. A folder has no versions to choose between: under every policy its
// record is linked to the cloud project, and the items inside follow their
// own rules in the next cycles. Nothing is ever deleted in the cloud here.
//
// Blocking, on the executor's worker, one conflict at a time; raises nothing.
class QNResolutions final : public QNConflictResolutions {
  public:
    explicit QNResolutions(const QNStructureContext& context)
        : context_(context), losers_(context) {}

    // Keep local (QNKeepLocal.cpp): the cloud's version goes to the trash,
    // then the local file is sent in its place (same cloud id).
    bool resolveByUploading(const QNFileRecord& localRecord, const CofferDocument& remoteDoc,
                            QNConflictType type) override;
    // Keep cloud (QNKeepCloud.cpp): the local file goes to the trash, then
    // the cloud's version is downloaded; true only once it is in place. Where
    // the trash cannot be used, both are kept.
    bool resolveByDownloading(const QNFileRecord& localRecord,
                              const CofferDocument& remoteDoc) override;
    // Keep both (QNKeepBoth.cpp).
    bool resolveByKeepingBoth(const QNFileRecord& localRecord,
                              const CofferDocument& remoteDoc) override;
    // Making room (QNMakeRoom.cpp). Only a regular file without a cloud id
    // steps aside; anything else in the way stays, and so does the conflict.
    bool resolveByMakingRoom(const QNFileRecord& localRecord, const CofferDocument& remoteDoc,
                             const std::string& place) override;

  private:
    // The folder's record linked to the project, synced.
    bool linkFolder(const QNFileRecord& record, const CofferDocument& project) const;
    // The document placed where the conflict's local item is (a collision's
    // document may come without its full path).
    CofferDocument atLocalPlace(const CofferDocument& doc, const std::string& recordPath) const;
    // Moves the local file at `old` aside under the first free numbered name,
    // recorded as a new item waiting for upload (QNKeepBoth.cpp). False (and
    // the failure published) when it could not be moved.
    bool moveLocalVersionAside(const QNFileRecord& localRecord, const CofferDocument& remoteDoc,
                               const std::filesystem::path& old) const;
    // Another record linked to `doc` gives the link up (see QNKeepLocal.cpp).
    // False when the store cannot be read or written.
    bool releaseOtherLink(const QNFileRecord& record, const CofferDocument& doc) const;
    bool uploadLocalVersion(const QNFileRecord& record, const CofferDocument& doc,
                            const std::filesystem::path& file) const;
    bool replaceFailed(const CofferDocument& doc, const std::exception& error) const;

    const QNStructureContext& context_;
    QNLoserCopies losers_;
};
