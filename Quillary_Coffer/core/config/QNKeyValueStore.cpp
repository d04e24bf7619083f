/*
 * Holds the change observers of a store and builds the typed getters on objectForKey. The observer
 * list lives in a shared object of its own, to which subscriptions and notifiers hold weak
 * pointers, so both may outlive the store and then do nothing. One mutex guards the list, and it
 * is released before outside code is called.
 */
#include "core/config/QNKeyValueStore.h"

#include <map>
#include <mutex>
#include <vector>

struct QNKeyValueStore::Observers {
    std::mutex mutex;
    std::map<uint64_t, std::shared_ptr<const ChangeObserver>> list;
    uint64_t nextId = 0;
    bool started = false;

    // Calls a copy of the list without the lock, so an observer may subscribe or unsubscribe from
    // inside its call. The price is that an observer removed meanwhile can still be called once
    // more.
    void notify(const std::string& key) {
        std::vector<std::shared_ptr<const ChangeObserver>> copy;
        {
            std::lock_guard lock(mutex);
            for (const auto& [id, observer] : list)
                copy.push_back(observer);
        }
        for (const auto& observer : copy)
            (*observer)(key);
    }
};

QNKeyValueStore::QNKeyValueStore() : observers_(std::make_shared<Observers>()) {}

qn::Subscription QNKeyValueStore::observeChanges(ChangeObserver observer) {
    uint64_t id;
    bool first;
    {
        std::lock_guard lock(observers_->mutex);
        id = observers_->nextId++;
        observers_->list.emplace(id, std::make_shared<const ChangeObserver>(std::move(observer)));
        // True for the first observer in the store's life; the flag stays set even after the list
        // becomes empty again.
        first = !std::exchange(observers_->started, true);
    }
    // Runs after the observer is listed, so a change reported from here on reaches it.
    if (first)
        observingStarted();
    return qn::Subscription([weak = std::weak_ptr<Observers>(observers_), id] {
        if (auto observers = weak.lock()) {
            std::lock_guard lock(observers->mutex);
            observers->list.erase(id);
        }
    });
}

void QNKeyValueStore::notifyChange(const std::string& key) const {
    observers_->notify(key);
}

std::function<void(const std::string&)> QNKeyValueStore::changeNotifier() const {
    return [weak = std::weak_ptr<Observers>(observers_)](const std::string& key) {
        if (auto observers = weak.lock())
            observers->notify(key);
    };
}

bool QNKeyValueStore::boolForKey(const std::string& key) {
    const auto value = objectForKey(key);
    // There is no conversion: a stored integer 1 reads as false, like a missing key.
    return value && value->asBool().value_or(false);
}

std::optional<std::string> QNKeyValueStore::stringForKey(const std::string& key) {
    const auto value = objectForKey(key);
    return value ? value->asString() : std::nullopt;
}

std::optional<qn::PlistValue::Dictionary> QNKeyValueStore::dictionaryForKey(
    const std::string& key) {
    const auto value = objectForKey(key);
    return value ? value->asDictionary() : std::nullopt;
}
