#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/config/QNKeyValueStore.h"
#include "core/model/QNFileRecord.h"
#include "local_changes/QNDeletionEffect.h"
#include "platform/Clock.h"

class QNDeletionConsent;

// Consent to deletions in the sync folder, kept in the shared configuration
// so that the folder watcher lets them pass without asking and planning may
// carry a vanished item's deletion to its cloud copy:
//
// - the deletions the agent itself is about to make (its own clean-ups, the
//   file manager's request) under "AuthorizedDeletes": a dictionary from an
//   item's absolute path to the time its deletion was authorised;
// - the deletions the user confirmed under "qnConfirmedDeletions": by path,
//   the record the question was about (row id, cloud id, inode) and what the
//   question said would become of the cloud copy. A confirmation covers that
//   deletion only: not a later item at the same place, and not another
//   effect (the settings changed since).
//
// Each entry counts for ten minutes: whoever settles that deletion consumes
// it (the delete task once it has dealt with the record, planning when it
// forgets a record, a download that brings the item back), and older entries
// count for nothing and are dropped at the next change. Paths are kept and
// compared in NFC. Every change is one atomic update of the store, so
// concurrent writers lose nothing.
//
// Thread safety: every member may be called from any thread.
class QNAuthorizedDeletes {
  public:
    static constexpr const char* key = "AuthorizedDeletes";
    static constexpr const char* confirmedKey = "qnConfirmedDeletions";
    static constexpr std::chrono::minutes lifetime{10};

    QNAuthorizedDeletes(std::shared_ptr<QNKeyValueStore> store,
                        std::shared_ptr<qn::Clock> clock = qn::Clock::system());

    // Records now as the time the deletion of `path` was authorised.
    void authorize(const std::string& path);
    // The same for every path, in one update of the store.
    void authorize(const std::vector<std::string>& paths);

    // The user confirmed the deletion of the vanished items of `records`
    // after a question that said `effect`.
    void confirm(const std::vector<QNFileRecord>& records, QNDeletionEffect effect);

    // The paths (NFC) whose deletion the agent authorised less than ten
    // minutes ago. A value that is not a point in time spoils the whole
    // dictionary: then no path is authorised.
    std::set<std::string> currentPaths() const;
    // Everything that counts now, read once.
    QNDeletionConsent read() const;

    // Removes the authorisations and confirmations of `paths`, every expired
    // entry and every entry that cannot be read.
    void consume(const std::vector<std::string>& paths);
    // Removes the user's confirmations of `paths` alone: their items are back
    // (the agent's own authorisations stay for the agent's deletions).
    void forgetConfirmations(const std::vector<std::string>& paths);

  private:
    std::shared_ptr<QNKeyValueStore> store_;
    std::shared_ptr<qn::Clock> clock_;
};

// A user's confirmation, as kept.
struct QNConfirmedDeletion {
    std::optional<int64_t> recordId;
    std::optional<std::string> remoteId;
    std::optional<int64_t> inode;
    QNDeletionEffect effect = QNDeletionEffect::cloudTrash;

    // Whether `record` is the record the question was about.
    bool isAbout(const QNFileRecord& record) const;
};

// The consent that counted when it was read: a plain value.
class QNDeletionConsent {
  public:
    // The agent authorised the deletion of the record's path, or the user
    // confirmed the deletion of this very record with `effect`.
    bool covers(const QNFileRecord& record, QNDeletionEffect effect) const;
    // The paths (NFC) of the user's confirmations.
    std::vector<std::string> confirmedPaths() const;
    // Whether the agent authorised, or the user confirmed, a deletion at `path`.
    bool mentions(const std::string& path) const;
    bool empty() const { return agentPaths_.empty() && confirmed_.empty(); }

  private:
    friend class QNAuthorizedDeletes;
    std::set<std::string> agentPaths_;
    std::map<std::string, QNConfirmedDeletion> confirmed_;
};
