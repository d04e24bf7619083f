#include "local_changes/QNAuthorizedDeletes.h"

#include "platform/Unicode.h"

using qn::PlistValue;

QNAuthorizedDeletes::QNAuthorizedDeletes(std::shared_ptr<QNKeyValueStore> store,
                                         std::shared_ptr<qn::Clock> clock)
    : store_(std::move(store)), clock_(std::move(clock)) {}

namespace {

// A time ahead of the clock (the clock was set back) authorises nothing.
bool isCurrent(qn::TimePoint authorisedAt, qn::TimePoint now) {
    return authorisedAt <= now && now - authorisedAt < QNAuthorizedDeletes::lifetime;
}

}  // namespace

void QNAuthorizedDeletes::authorize(const std::string& path) {
    authorize(std::vector<std::string>{path});
}

void QNAuthorizedDeletes::authorize(const std::vector<std::string>& paths) {
    if (paths.empty())
        return;
    std::vector<std::string> normalised;
    for (const auto& path : paths)
        normalised.push_back(qn::toNFC(path));
    const qn::TimePoint now = clock_->now();
    store_->update(key, [paths = std::move(normalised), now](std::optional<PlistValue> value) {
        PlistValue::Dictionary entries;
        if (value && value->isDictionary())
            entries = *value->asDictionary();
        for (const auto& path : paths)
            entries.insert_or_assign(path, PlistValue(now));
        std::optional<PlistValue> result;
        result.emplace(std::move(entries));
        return result;
    });
}

std::set<std::string> QNAuthorizedDeletes::currentPaths() const {
    std::set<std::string> paths;
    const auto entries = store_->dictionaryForKey(key);
    if (!entries)
        return paths;
    const qn::TimePoint now = clock_->now();
    for (const auto& [path, value] : *entries) {
        const auto authorisedAt = value.asDate();
        if (!authorisedAt)
            return {};
        if (isCurrent(*authorisedAt, now))
            paths.insert(qn::toNFC(path));
    }
    return paths;
}

void QNAuthorizedDeletes::consume(const std::vector<std::string>& paths) {
    std::set<std::string> consumed;
    for (const auto& path : paths)
        consumed.insert(qn::toNFC(path));
    const qn::TimePoint now = clock_->now();
    store_->update(key,
                   [consumed = std::move(consumed),
                    now](std::optional<PlistValue> value) -> std::optional<PlistValue> {
                       const auto entries = value ? value->asDictionary() : std::nullopt;
                       if (!entries)
                           return std::nullopt;
                       PlistValue::Dictionary kept;
                       for (const auto& [path, entry] : *entries) {
                           const auto authorisedAt = entry.asDate();
                           if (authorisedAt && isCurrent(*authorisedAt, now) &&
                               !consumed.count(qn::toNFC(path)))
                               kept.emplace(path, entry);
                       }
                       std::optional<PlistValue> result;
                       if (!kept.empty())
                           result.emplace(std::move(kept));
                       return result;
                   });
}
