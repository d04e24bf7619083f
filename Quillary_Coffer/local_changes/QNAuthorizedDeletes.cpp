/*
 * Stores consent to deletions as two dictionaries of timestamped entries and answers whether a
 * given deletion is covered. authorize and confirm add entries through addEntries, while consume
 * and forgetConfirmations remove them through keepOnly; both helpers hand the store a function
 * that derives the new dictionary from the current one. read collects the unexpired entries into a
 * QNDeletionConsent, whose queries work on that snapshot and not on the store. Expiry is judged on
 * reading, so an old entry stays stored until it is replaced or keepOnly filters it out.
 */
#include "local_changes/QNAuthorizedDeletes.h"

#include <algorithm>
#include <functional>

#include "platform/Unicode.h"

using qn::PlistValue;

QNAuthorizedDeletes::QNAuthorizedDeletes(std::shared_ptr<QNKeyValueStore> store,
                                         std::shared_ptr<qn::Clock> clock)
    : store_(std::move(store)), clock_(std::move(clock)) {}

namespace {

// A time ahead of the clock (the clock was set back) authorises nothing.
bool isCurrent(qn::TimePoint authorisedAt, qn::TimePoint now) {
    // The end of the lifetime is exclusive: an entry made at 12:00:00 counts at 12:09:59 and no
    // longer at 12:10:00.
    return authorisedAt <= now && now - authorisedAt < QNAuthorizedDeletes::lifetime;
}

// The members of a kept confirmation.
constexpr const char* kAt = "confirmedAt";
constexpr const char* kRecordId = "recordId";
constexpr const char* kRemoteId = "remoteId";
constexpr const char* kInode = "inode";
constexpr const char* kEffect = "effect";

// An id the record lacks is left out of the entry, so it reads back as empty and isAbout can
// compare absence with absence.
PlistValue::Dictionary confirmationEntry(const QNFileRecord& record, QNDeletionEffect effect,
                                         qn::TimePoint now) {
    PlistValue::Dictionary entry{{kAt, PlistValue(now)},
                                 {kEffect, PlistValue(std::string(toText(effect)))}};
    if (record.id)
        entry.emplace(kRecordId, PlistValue(*record.id));
    if (record.remoteId)
        entry.emplace(kRemoteId, PlistValue(*record.remoteId));
    if (record.inode)
        entry.emplace(kInode, PlistValue(*record.inode));
    return entry;
}

// A confirmation that still counts at `now`; none for an expired or
// unreadable one.
std::optional<QNConfirmedDeletion> readConfirmation(const PlistValue& value, qn::TimePoint now) {
    const auto entry = value.asDictionary();
    if (!entry)
        return std::nullopt;
    const auto member = [&](const char* name) -> const PlistValue* {
        const auto found = entry->find(name);
        return found == entry->end() ? nullptr : &found->second;
    };
    const auto* at = member(kAt);
    const auto* effectText = member(kEffect);
    const auto confirmedAt = at ? at->asDate() : std::nullopt;
    const auto effect =
        effectText ? deletionEffectFromText(effectText->asString().value_or("")) : std::nullopt;
    // Time and effect are required, whereas the three ids below may be missing.
    if (!confirmedAt || !effect || !isCurrent(*confirmedAt, now))
        return std::nullopt;
    QNConfirmedDeletion confirmation;
    confirmation.effect = *effect;
    if (const auto* id = member(kRecordId))
        confirmation.recordId = id->asInteger();
    if (const auto* remoteId = member(kRemoteId))
        confirmation.remoteId = remoteId->asString();
    if (const auto* inode = member(kInode))
        confirmation.inode = inode->asInteger();
    return confirmation;
}

using Keep = std::function<bool(const std::string& path, const PlistValue& entry)>;

// Rewrites the dictionary under `key` with the entries `keep` accepts (the
// store may run the change later, on another thread: it holds its own copy).
void keepOnly(QNKeyValueStore& store, const std::string& key, Keep keep) {
    store.update(
        key,
        [keep = std::move(keep)](std::optional<PlistValue> value) -> std::optional<PlistValue> {
            // The result is empty, and not an empty dictionary, both when the stored value is no
            // dictionary and when no entry is kept.
            const auto entries = value ? value->asDictionary() : std::nullopt;
            if (!entries)
                return std::nullopt;
            PlistValue::Dictionary kept;
            for (const auto& [path, entry] : *entries) {
                if (keep(path, entry))
                    kept.emplace(path, entry);
            }
            std::optional<PlistValue> result;
            if (!kept.empty())
                result.emplace(std::move(kept));
            return result;
        });
}

// Adds `added` to the dictionary under `key`, replacing entries of the same
// paths.
void addEntries(QNKeyValueStore& store, const std::string& key, PlistValue::Dictionary added) {
    store.update(key, [added = std::move(added)](std::optional<PlistValue> value) {
        // A stored value that is not a dictionary is dropped, and the new entries start a fresh
        // one. Expired entries of other paths are carried over unchanged.
        PlistValue::Dictionary entries;
        if (value && value->isDictionary())
            entries = *value->asDictionary();
        for (const auto& [path, entry] : added)
            entries.insert_or_assign(path, entry);
        std::optional<PlistValue> result;
        result.emplace(std::move(entries));
        return result;
    });
}

// Normalising the given paths once leaves only the stored path to convert at each comparison.
std::set<std::string> inNFC(const std::vector<std::string>& paths) {
    std::set<std::string> normalised;
    for (const auto& path : paths)
        normalised.insert(qn::toNFC(path));
    return normalised;
}

}  // namespace

bool QNConfirmedDeletion::isAbout(const QNFileRecord& record) const {
    // Two empty ids count as equal, but an id gained since the question does not match. A
    // confirmation for row 5 without a cloud id no longer fits once that row has been given one.
    return recordId == record.id && remoteId == record.remoteId && inode == record.inode;
}

bool QNDeletionConsent::covers(const QNFileRecord& record, QNDeletionEffect effect) const {
    const std::string path = qn::toNFC(record.path);
    // The agent's authorisation goes by path alone, whatever the record's ids or the effect. A
    // confirmation must match in path, effect and all three ids.
    if (agentPaths_.contains(path))
        return true;
    const auto confirmed = confirmed_.find(path);
    return confirmed != confirmed_.end() && confirmed->second.effect == effect &&
           confirmed->second.isAbout(record);
}

std::vector<std::string> QNDeletionConsent::confirmedPaths() const {
    std::vector<std::string> paths;
    for (const auto& [path, confirmation] : confirmed_)
        paths.push_back(path);
    return paths;
}

void QNAuthorizedDeletes::authorize(const std::string& path) {
    authorize(std::vector<std::string>{path});
}

void QNAuthorizedDeletes::authorize(const std::vector<std::string>& paths) {
    if (paths.empty())
        return;
    // One reading of the clock serves the whole batch, so its entries expire together. Paths that
    // differ only in normalisation form collapse into one entry.
    const qn::TimePoint now = clock_->now();
    PlistValue::Dictionary added;
    for (const auto& path : paths)
        added.insert_or_assign(qn::toNFC(path), PlistValue(now));
    addEntries(*store_, key, std::move(added));
}

void QNAuthorizedDeletes::confirm(const std::vector<QNFileRecord>& records,
                                  QNDeletionEffect effect) {
    if (records.empty())
        return;
    const qn::TimePoint now = clock_->now();
    PlistValue::Dictionary added;
    // When two records share a path in NFC, the later one in the list replaces the earlier.
    for (const auto& record : records)
        added.insert_or_assign(qn::toNFC(record.path),
                               PlistValue(confirmationEntry(record, effect, now)));
    addEntries(*store_, confirmedKey, std::move(added));
}

std::set<std::string> QNAuthorizedDeletes::currentPaths() const {
    std::set<std::string> paths;
    const auto entries = store_->dictionaryForKey(key);
    if (!entries)
        return paths;
    const qn::TimePoint now = clock_->now();
    for (const auto& [path, value] : *entries) {
        const auto authorisedAt = value.asDate();
        // Discards the paths gathered so far as well, so the answer does not depend on where in
        // the dictionary the bad value sits.
        if (!authorisedAt)
            return {};
        if (isCurrent(*authorisedAt, now))
            paths.insert(qn::toNFC(path));
    }
    return paths;
}

QNDeletionConsent QNAuthorizedDeletes::read() const {
    QNDeletionConsent consent;
    consent.agentPaths_ = currentPaths();
    if (const auto entries = store_->dictionaryForKey(confirmedKey)) {
        const qn::TimePoint now = clock_->now();
        for (const auto& [path, value] : *entries) {
            // Confirmations are judged one by one: an unreadable or expired one is skipped without
            // affecting the others, unlike a bad value among the agent's paths.
            if (auto confirmation = readConfirmation(value, now))
                consent.confirmed_.insert_or_assign(qn::toNFC(path), std::move(*confirmation));
        }
    }
    return consent;
}

void QNAuthorizedDeletes::consume(const std::vector<std::string>& paths) {
    const std::set<std::string> consumed = inNFC(paths);
    const qn::TimePoint now = clock_->now();
    // The set and the time are captured by value because the store may run the function after this
    // method has returned. An entry that is not a date fails the first test and is removed along
    // with the expired ones.
    keepOnly(*store_, key, [consumed, now](const std::string& path, const PlistValue& entry) {
        const auto authorisedAt = entry.asDate();
        return authorisedAt && isCurrent(*authorisedAt, now) && !consumed.count(qn::toNFC(path));
    });
    // The user's confirmations live under the other key, so they need an update of their own.
    forgetConfirmations(paths);
}

void QNAuthorizedDeletes::forgetConfirmations(const std::vector<std::string>& paths) {
    // Every download asks: the store is written only when there is
    // something to forget.
    const auto entries = store_->dictionaryForKey(confirmedKey);
    if (!entries)
        return;
    const std::set<std::string> forgotten = inNFC(paths);
    const qn::TimePoint now = clock_->now();
    // Captures by reference are fine here because the function is used only within this call; the
    // one given to keepOnly below takes copies.
    const auto goes = [&](const std::string& path, const PlistValue& entry) {
        return forgotten.count(qn::toNFC(path)) || !readConfirmation(entry, now);
    };
    // An expired or unreadable entry is reason enough to write, even if its path was not asked
    // about. This test and the filter below must stay exact opposites, or the early return would
    // leave entries behind that the filter would remove.
    if (std::none_of(entries->begin(), entries->end(),
                     [&](const auto& item) { return goes(item.first, item.second); }))
        return;
    // The filter judges the dictionary as it is when the update runs, not the copy read above, so
    // a confirmation added in between for another path is kept.
    keepOnly(*store_, confirmedKey,
             [forgotten, now](const std::string& path, const PlistValue& entry) {
                 return readConfirmation(entry, now) && !forgotten.count(qn::toNFC(path));
             });
}

// Weaker than covers: the path alone decides, so a confirmation for a different record or effect
// at this path counts too.
bool QNDeletionConsent::mentions(const std::string& path) const {
    const std::string key = qn::toNFC(path);
    return agentPaths_.contains(key) || confirmed_.contains(key);
}
