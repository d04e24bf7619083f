#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/secrets/QNSecretBackend.h"

// A secret store that remembers what this process read from it or wrote to
// it, in front of the store that keeps the items (the desktop's Secret
// Service, where every read is a round trip to another process).
//
// - A read of an item this process already read or wrote, or removed, is
//   answered from memory (absence included). A failed read is not
//   remembered: the next read asks the store again.
// - Every write and removal goes through to the store first; memory takes
//   the new state only when the store accepted it. After a failure the item
//   is forgotten, so the next read asks the store what it holds now.
// - Nothing read or written while another change was under way is
//   remembered: the store may apply overlapping changes in either order.
//
// The store stays the record: a later process starts from what it holds.
// Changes made by other processes reach the memory through `watch`, which is
// started once, before the first call goes to the store, and is handed a
// call that forgets every item; a change is seen once its notice arrives.
// Every writer in the process shares one instance.
//
// Thread safety: every call may be made from any thread; the memory has one
// lock, never held while the store is called.
class RememberingSecretBackend final : public QNSecretBackend {
  public:
    // The process's secret store: the desktop's Secret Service
    // (LibsecretBackend) behind one memory, shared by the token store and the
    // configuration. Created on first use, never destroyed.
    static const std::shared_ptr<RememberingSecretBackend>& desktop();

    // Starts telling of changes made to the store from outside this process.
    using OutsideChanges = std::function<void(std::function<void()> forgetAll)>;

    RememberingSecretBackend(std::shared_ptr<QNSecretBackend> store, OutsideChanges watch);

    void write(const std::string& service, const std::string& account,
               const std::string& bytes) override;
    std::optional<std::string> read(const std::string& service,
                                    const std::string& account) override;
    void remove(const std::string& service, const std::string& account) override;
    void removeAll(const std::string& service) override;

    // Forgets every item: the next read of each asks the store.
    void forgetAll();

  private:
    using Key = std::pair<std::string, std::string>;
    // Forgets what the change may alter (one item, or with no `account` every
    // item of the service), runs `apply` against the store and, when it
    // succeeded and overlapped no other change, remembers `state` for the item.
    void change(const std::string& service, const std::string* account,
                const std::optional<std::string>& state, const std::function<void()>& apply);

    // The store, after the watch of outside changes has started.
    QNSecretBackend& store();

    const std::shared_ptr<QNSecretBackend> store_;
    OutsideChanges watch_;
    std::once_flag watching_;
    std::mutex mutex_;
    // What the store holds, for the items known: absent = no such item.
    std::map<Key, std::optional<std::string>> known_;
    // Moves on with every change begun.
    uint64_t changes_ = 0;
    // Changes begun and not yet ended.
    int inFlight_ = 0;
};
