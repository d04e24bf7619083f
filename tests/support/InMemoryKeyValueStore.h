/*
 * Keeps property-list values in a map behind one mutex. set and removeObject both go through
 * update, the single place where the map changes.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "core/config/QNKeyValueStore.h"

namespace qn::testing {

// A key-value store in memory: changes apply at once, under one lock, and
// observers hear of them right after.
class InMemoryKeyValueStore final : public QNKeyValueStore {
  public:
    using QNKeyValueStore::set;

    std::optional<qn::PlistValue> objectForKey(const std::string& key) override {
        std::lock_guard lock(mutex_);
        if (auto it = values_.find(key); it != values_.end())
            return it->second;
        return std::nullopt;
    }
    void set(std::optional<qn::PlistValue> value, const std::string& key) override {
        // The current value is ignored; a nullopt returned here makes update erase the key.
        update(key, [&](const std::optional<qn::PlistValue>&) { return value; });
    }
    void removeObject(const std::string& key) override { set(std::nullopt, key); }
    void update(const std::string& key, Updater updater) override {
        {
            // Held while the updater runs, so read and write form one step. The updater must not
            // call this store, since the mutex is not recursive.
            std::lock_guard lock(mutex_);
            std::optional<qn::PlistValue> current;
            if (auto it = values_.find(key); it != values_.end())
                current = it->second;
            if (auto next = updater(current)) {
                values_.insert_or_assign(key, std::move(*next));
            } else {
                values_.erase(key);
            }
        }
        // Runs after the lock is released, so an observer can read the store; it also runs when
        // the value stayed the same.
        notifyChange(key);
    }

    std::map<std::string, qn::PlistValue> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, qn::PlistValue> values_;
};

}  // namespace qn::testing
