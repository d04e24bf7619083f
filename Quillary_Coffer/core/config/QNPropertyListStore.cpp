#include "core/config/QNPropertyListStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/FileIO.h"
#include "platform/PrivateFiles.h"

namespace {

// Writes `bytes` to a new temporary file beside `target`, flushes it to disk
// and renames it over `target`. On any failure the target is left untouched.
bool replaceFileAtomically(const std::filesystem::path& target, const std::string& bytes) {
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX"));
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = qn::writeAll(fd, bytes.data(), bytes.size()) == 0 && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

}  // namespace

QNPropertyListStore::QNPropertyListStore(std::optional<std::filesystem::path> file)
    : file_(std::move(file)) {
    if (file_) {
        // Left open by an earlier version: the settings are the owner's only.
        qn::private_files::restrict(file_->parent_path());
        qn::private_files::restrict(*file_);
    }
}

std::optional<qn::PlistValue> QNPropertyListStore::objectForKey(const std::string& key) {
    Snapshot dictionary;
    if (writer_.isCurrent()) {
        // Called from inside an updater (a log line, say): the writer already
        // holds the file alone, and waiting for itself would never end.
        dictionary = readStore();
    } else {
        synchronize();
        std::shared_lock lock(fileMutex_);
        dictionary = readStore();
    }
    auto it = dictionary->find(key);
    if (it == dictionary->end())
        return std::nullopt;
    return it->second;
}

void QNPropertyListStore::set(std::optional<qn::PlistValue> value, const std::string& key) {
    update(key, [value = std::move(value)](const std::optional<qn::PlistValue>&) { return value; });
}

void QNPropertyListStore::removeObject(const std::string& key) {
    set(std::nullopt, key);
}

void QNPropertyListStore::update(const std::string& key, Updater updater) {
    writer_.async([this, key, updater = std::move(updater)] { apply(key, updater); });
    notifyChange(key);
}

void QNPropertyListStore::observingStarted() {
    if (!file_)
        return;
    std::lock_guard lock(monitorMutex_);
    monitor_ = std::make_unique<qn::FileChangeMonitor>(
        *file_, [notify = changeNotifier()] { notify(std::string()); });
}

void QNPropertyListStore::synchronize() {
    writer_.waitUntilDone();
}

void QNPropertyListStore::apply(const std::string& key, const Updater& updater) {
    std::unique_lock lock(fileMutex_);
    auto dictionary = *readStore();
    std::optional<qn::PlistValue> current;
    if (auto it = dictionary.find(key); it != dictionary.end())
        current = it->second;
    std::optional<qn::PlistValue> next;
    try {
        next = updater(std::move(current));
    } catch (...) {
        return;  // a failing updater changes nothing
    }
    if (next) {
        dictionary.insert_or_assign(key, std::move(*next));
    } else {
        dictionary.erase(key);
    }
    writeStore(dictionary);
}

bool QNPropertyListStore::FileIdentity::operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
}

QNPropertyListStore::Snapshot QNPropertyListStore::readStore() const {
    static const Snapshot empty = std::make_shared<const qn::PlistValue::Dictionary>();
    if (!file_)
        return empty;
    // The identity is taken before the content: if the file is replaced in
    // between, the next read sees a different identity and parses again.
    struct stat st {};
    if (::stat(file_->c_str(), &st) != 0)
        return empty;
    const FileIdentity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    {
        std::lock_guard lock(cacheMutex_);
        if (cachedIdentity_ == identity)
            return cached_;
    }
    const int fd = ::open(file_->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return empty;
    std::string bytes;
    char buffer[16384];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return empty;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    const auto value = qn::plist::parse(bytes);
    auto parsed = std::make_shared<const qn::PlistValue::Dictionary>(
        value ? value->asDictionary().value_or(qn::PlistValue::Dictionary{})
              : qn::PlistValue::Dictionary{});
    std::lock_guard lock(cacheMutex_);
    cachedIdentity_ = identity;
    cached_ = parsed;
    return parsed;
}

void QNPropertyListStore::writeStore(const qn::PlistValue::Dictionary& dictionary) const {
    if (!file_)
        return;
    qn::private_files::createFolder(file_->parent_path());  // a failure shows below
    const auto xml = qn::plist::toXml(qn::PlistValue(dictionary));
    if (!xml)
        return;
    replaceFileAtomically(*file_, *xml);
}
