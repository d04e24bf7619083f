#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/config/PlistValue.h"
#include "platform/Published.h"

// A key-value store of property-list values, adopted by the shared
// configuration file and by the application defaults. Reads answer
// synchronously; changes may be applied later, but a read issued after a
// change (from any thread) sees it. No operation reports a failure.
//
// Thread safety: adopters must allow every operation from any thread.
class QNKeyValueStore {
  public:
    using Updater = std::function<std::optional<qn::PlistValue>(std::optional<qn::PlistValue>)>;
    // Told the key of a change; empty when any key may have changed.
    using ChangeObserver = std::function<void(const std::string& key)>;

    QNKeyValueStore();
    virtual ~QNKeyValueStore() = default;

    // The value stored under `key`, or absent.
    virtual std::optional<qn::PlistValue> objectForKey(const std::string& key) = 0;
    // Stores `value` under `key`; an absent value removes the key.
    virtual void set(std::optional<qn::PlistValue> value, const std::string& key) = 0;
    virtual void removeObject(const std::string& key) = 0;
    // Reads the value under `key`, hands it to `updater` and stores what it
    // returns (absent removes the key), as one step: no other change to the
    // store runs in between, so concurrent read-and-change callers never lose
    // each other's changes. `updater` may run later on another thread; it
    // must not call back into the store.
    virtual void update(const std::string& key, Updater updater) = 0;

    // Stores a boolean. (A template, so that texts and numbers never take
    // this overload through a conversion to bool.)
    template <std::same_as<bool> B>
    void set(B value, const std::string& key) {
        set(std::optional<qn::PlistValue>(qn::PlistValue(value)), key);
    }

    // The value when it is a boolean; false when missing or of another kind.
    bool boolForKey(const std::string& key);
    // The value when it is text; absent otherwise.
    std::optional<std::string> stringForKey(const std::string& key);
    // The value when it is a dictionary; absent otherwise.
    std::optional<qn::PlistValue::Dictionary> dictionaryForKey(const std::string& key);

    // Calls `observer` after each change of this process to the store, on
    // the changing thread, once the change is submitted (a read from then on
    // sees it), and, where the store can tell, after others changed it (on
    // the main queue, key empty). Until the subscription ends. An observer
    // must not wait for the store's pending changes.
    [[nodiscard]] qn::Subscription observeChanges(ChangeObserver observer);

  protected:
    // Adopters call this after a change has been submitted.
    void notifyChange(const std::string& key) const;
    // The same, callable after the store is gone (it then does nothing).
    std::function<void(const std::string&)> changeNotifier() const;
    // Called once, when the first observer subscribes.
    virtual void observingStarted() {}

  private:
    struct Observers;
    std::shared_ptr<Observers> observers_;
};
