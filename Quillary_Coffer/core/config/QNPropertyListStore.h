#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/config/QNKeyValueStore.h"
#include "core/system/QNSerialQueue.h"
#include "platform/FileChangeMonitor.h"

// A key-value store kept in one XML property-list file whose top level is a
// dictionary. Every read looks at the file: it is parsed again whenever its
// identity (device, inode, size, modification and change times) differs from
// the last parse, so a change made by anyone else is seen by the next read. A
// file that is missing, unreadable, not a property list or not a dictionary
// reads as empty.
//
// Changes return at once and are applied in submission order by one writer
// thread of this store; each one reads the file, changes it and writes the
// whole dictionary to a temporary file that then replaces the old one by a
// rename, so a reader (or a crash) never sees half a file. Reads run
// concurrently with each other and wait for the changes submitted before
// them. A change whose dictionary a property list cannot hold, or that cannot
// be written, is dropped and leaves the file as it was.
//
// The folder is created 0700 and the file 0600; existing ones are tightened
// when the store is created.
//
// Change observers hear of this store's own changes when they are submitted
// and, once the first observer subscribed, of any change to the file (ours
// included) on the main queue.
//
// Thread safety: every operation may be called from any thread. Destruction
// finishes the pending changes first.
class QNPropertyListStore : public QNKeyValueStore {
  public:
    // `file` absent: reads are empty and changes are dropped.
    explicit QNPropertyListStore(std::optional<std::filesystem::path> file);
    ~QNPropertyListStore() override = default;
    QNPropertyListStore(const QNPropertyListStore&) = delete;
    QNPropertyListStore& operator=(const QNPropertyListStore&) = delete;

    using QNKeyValueStore::set;
    std::optional<qn::PlistValue> objectForKey(const std::string& key) override;
    void set(std::optional<qn::PlistValue> value, const std::string& key) override;
    void removeObject(const std::string& key) override;
    void update(const std::string& key, Updater updater) override;

    // Blocks until every change submitted before the call is on disk (or was
    // dropped). For the agent's orderly exit.
    void synchronize();

    const std::optional<std::filesystem::path>& file() const { return file_; }

  protected:
    void observingStarted() override;

  private:
    void apply(const std::string& key, const Updater& updater);
    using Snapshot = std::shared_ptr<const qn::PlistValue::Dictionary>;
    Snapshot readStore() const;
    void writeStore(const qn::PlistValue::Dictionary& dictionary) const;

    const std::optional<std::filesystem::path> file_;

    // Readers share the file; a change holds it alone from its read to its rename.
    mutable std::shared_mutex fileMutex_;

    // The last parse and the identity of the file it came from.
    struct FileIdentity {
        dev_t device;
        ino_t inode;
        off_t size;
        timespec modified;
        timespec changed;
        bool operator==(const FileIdentity& o) const;
    };
    mutable std::mutex cacheMutex_;
    mutable std::optional<FileIdentity> cachedIdentity_;
    mutable Snapshot cached_;

    std::mutex monitorMutex_;
    std::unique_ptr<qn::FileChangeMonitor> monitor_;

    QNSerialQueue writer_;  // last: destroyed (and drained) first
};
