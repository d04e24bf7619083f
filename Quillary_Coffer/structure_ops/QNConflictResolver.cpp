/*
 * Works through the queued conflicts one by one and picks a resolution for each. Cases that are no
 * real choice are handled first: an item moved onto another, a conflict already settled, a cloud
 * document without content. The rest go by the policy, which selects one of three deferred calls
 * into QNConflictResolutions; keepNewest first compares times. The queue is emptied and a sync
 * requested once all have been tried, whatever the results.
 */
#include "structure_ops/QNConflictResolver.h"

#include <cstdio>
#include <functional>

#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "platform/Unicode.h"
#include "structure_ops/QNNewestChoice.h"
#include "structure_ops/QNStructureErrors.h"
#include "transfers/QNRecordUpdates.h"

using qn::structure_errors::describe;

namespace {

std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

// Applies only to a collision in which record and document are the same cloud item but the places
// differ. With the record at "<sync folder>/a.txt" and a fullPath of "/b.txt", the result is
// "<sync folder>/b.txt".
std::optional<std::string> QNConflictResolver::movedOntoAnotherItem(
    const QNConflictEvent& event) const {
    const auto& record = event.localRecord;
    const auto& doc = event.remoteDoc;
    if (event.type != QNConflictType::collision || record.remoteId != doc.id || !doc.fullPath)
        return std::nullopt;
    // Joined without a separator, so fullPath has to bring its own leading slash.
    const std::string place = context_.base().syncFolder().string() + *doc.fullPath;
    // Compared by Unicode equivalence, so a name that differs only in its composed or decomposed
    // form is not taken for a move.
    if (qn::canonicallyEqual(place, record.path))
        return std::nullopt;
    return place;
}

// Reads the record afresh by path, because the copy in the event dates from before earlier
// conflicts were settled. Without an MD5, or when the database read fails, the answer is false and
// the conflict is worked through as usual.
bool QNConflictResolver::alreadySettled(const QNConflictEvent& event) const {
    const auto md5 = lowerCaseMd5(event.remoteDoc);
    if (!md5)
        return false;
    try {
        const auto now = context_.base().db->getFileRecordByPath(event.localRecord.path);
        return now && now->remoteId == event.remoteDoc.id && now->status == QNFileStatus::synced &&
               now->lastSyncedHash == md5;
    } catch (const std::exception&) {
        return false;
    }
}

void QNConflictResolver::presentQueuedConflicts() const {
    const auto conflicts = context_.pendingConflicts();
    if (conflicts.empty())
        return;
    // Read once, so a change of the setting midway does not split the queue between two policies.
    const QNConflictPolicy policy = context_.base().settings->conflictPolicy();
    QNLogger::info("⚡ Auto-resolving " + std::to_string(conflicts.size()) +
                   " conflict(s) using policy: " + displayName(policy));
    for (const auto& event : conflicts)
        resolveConflictAutomatically(event, policy);
    // Failed conflicts are dropped from the queue too; they return through a later plan, not from
    // here.
    context_.setPendingConflicts({});
    context_.requestSync();
}

void QNConflictResolver::resolveConflictAutomatically(const QNConflictEvent& event,
                                                      QNConflictPolicy policy) const {
    const auto& record = event.localRecord;
    const auto& doc = event.remoteDoc;
    const std::string name = qn::local_paths::lastComponent(record.path);
    // These only name the possible actions; nothing runs until one is called. They capture locals
    // by reference and must not outlive this call.
    auto upload = [&] { return resolutions_.resolveByUploading(record, doc, event.type); };
    auto download = [&] { return resolutions_.resolveByDownloading(record, doc); };
    auto both = [&] { return resolutions_.resolveByKeepingBoth(record, doc); };

    // Has to come before the policy: keeping one side here would treat two separate items as
    // versions of one.
    if (const auto place = movedOntoAnotherItem(event)) {
        QNLogger::info("⚡ '" + name + "' was moved in the cloud onto another local item");
        if (!resolutions_.resolveByMakingRoom(record, doc, *place))
            QNLogger::warning("⚡ Auto-resolution failed for '" + name +
                              "'. File retains conflicted status for retry next cycle.");
        return;
    }
    // An earlier conflict of the same queue may have settled this one (the
    // cloud's item already stands synced where the local item was).
    if (alreadySettled(event)) {
        QNLogger::info("⚡ Conflict for '" + name + "' already settled");
        return;
    }

    // A cloud document without content is no version that could win: the
    // local version goes onto it whatever the policy.
    if (doc.awaitsContent()) {
        QNLogger::info("⚡ The cloud's '" + doc.name +
                       "' has no content yet: the local version goes onto it");
        if (!upload())
            QNLogger::warning("⚡ Auto-resolution failed for '" + name +
                              "'. File retains conflicted status for retry next cycle.");
        return;
    }

    // Chosen in the switch but run after the summary is logged, so the log shows the decision even
    // if carrying it out fails. If no case matched, calling the empty function would throw and be
    // handled below as a failure.
    std::function<bool()> resolution;
    std::string summary;
    switch (policy) {
        case QNConflictPolicy::keepLocal:
            resolution = upload;
            summary = "kept local copy";
            break;
        case QNConflictPolicy::keepCloud:
            resolution = download;
            summary = "kept cloud copy";
            break;
        case QNConflictPolicy::keepBoth:
            resolution = both;
            summary = "kept both copies";
            break;
        case QNConflictPolicy::keepNewest: {
            const auto& base = context_.base();
            // Stays empty when the server cannot be asked, and choose() is then given the local
            // time alone.
            std::optional<qn::TimePoint> serverNow;
            qn::TimePoint localNow;
            try {
                serverNow = base.api->fetchServerTime();
                // Read right after the server's answer, so that the two instants lie close
                // together and their difference is mostly clock offset.
                localNow = base.clock->now();
                QNLogger::info(
                    "⚡ Clock offset: " + oneDecimal(clockOffsetSeconds(*serverNow, localNow)) +
                    "s (server ahead of local)");
            } catch (const std::exception& error) {
                localNow = base.clock->now();
                QNLogger::warning("⚡ Could not fetch server time, using local clock: " +
                                  describe(error));
            }
            // Any result other than a clear cloud or local winner falls to keeping both, so an
            // undecided comparison discards neither version.
            const auto choice =
                QNNewestChoice::choose(record.lastModified, doc, serverNow, localNow);
            summary = choice.summary();
            if (choice.winner == QNNewestChoice::Winner::cloud)
                resolution = download;
            else if (choice.winner == QNNewestChoice::Winner::local)
                resolution = upload;
            else
                resolution = both;
            break;
        }
    }
    QNLogger::info("⚡ Auto-resolved conflict for '" + name + "' using " + displayName(policy) +
                   " policy — " + summary);
    // Stays false when the resolution throws, so an exception and a returned false both end in the
    // warning and the loop over the queue goes on to the next conflict.
    bool resolved = false;
    try {
        resolved = resolution();
    } catch (const std::exception& error) {
        QNLogger::error("⚡ Resolution of '" + name + "' failed: " + describe(error));
    }
    if (!resolved)
        QNLogger::warning("⚡ Auto-resolution failed for '" + name +
                          "'. File retains conflicted status for retry next cycle.");
}
