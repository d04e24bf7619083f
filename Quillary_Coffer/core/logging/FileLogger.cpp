/*
 * Takes log lines from any thread into a queue, from which a single writer thread appends them to
 * one file per day, and keeps the log folder within limits of age and size. write() only queues
 * under mutex_; run() swaps the whole queue out, passes it to writeBatch() with the lock released,
 * then raises writtenCount_, which flush() waits for. dayFd_, openDay_ and lastRotationCheck_ have
 * no lock: they belong to the constructor until the writer starts and to the writer until it is
 * joined. Other threads can only ask for a fresh open, through reopen_.
 */
#include "core/logging/FileLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "core/logging/LogText.h"
#include "platform/Dates.h"
#include "platform/FileIO.h"
#include "platform/Folders.h"
#include "platform/PrivateFiles.h"
#include "platform/QNError.h"
#include "platform/UniqueFd.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kRotationCheckInterval = 300s;
constexpr auto kMaxAge = 86400s;
constexpr uint64_t kMaxTotalBytes = 52'428'800;     // 50 MiB
// Lower than the cap that starts a clean-up, so a folder just over 50 MiB gets 20 MiB of room
// instead of being trimmed again at the next check.
constexpr uint64_t kTargetTotalBytes = 31'457'280;  // 30 MiB

qn::TimePoint modificationTime(const struct stat& st) {
    return qn::TimePoint(std::chrono::duration_cast<qn::TimePoint::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// The match is case-sensitive: "a.LOG" is not a log file. The dot test keeps out hidden files such
// as the temporary one of cutFromHead().
bool isLogFileName(const std::string& name) {
    return !name.empty() && name.front() != '.' &&
           std::filesystem::path(name).extension() == ".log";
}

// A written line: "yyyy-MM-dd HH:mm:ss.SSS", a blank, the message, a line feed.
// The stamp's first ten characters are the day.
constexpr size_t kDayLength = 10;

}  // namespace

FileLogger& FileLogger::shared() {
    static auto* instance =
        new FileLogger(qn::folders::dataHome() / "QNCofferSync" / "Logs", qn::Clock::system());
    return *instance;
}

FileLogger::FileLogger(std::optional<std::filesystem::path> logDirectory,
                       std::shared_ptr<qn::Clock> clock)
    : logDirectory_(std::move(logDirectory)),
      clock_(std::move(clock)),
      lastRotationCheck_(clock_->now()) {
    if (logDirectory_) {
        qn::private_files::createFolder(*logDirectory_);  // a failure drops lines later
        if (const auto files = listLogFiles()) {
            for (const auto& file : *files)
                qn::private_files::restrict(file.path);
        }
    }
    // Must come before the thread starts, because clean-up reads openDay_ without a lock.
    cleanOldLogs();
    writer_ = std::thread([this] { run(); });
}

FileLogger::~FileLogger() {
    {
        // Set under the lock: otherwise the writer could test stopping_, miss the notification and
        // then sleep for good.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // run() returns only once the queue is empty, so the day file is closed after the last line.
    writer_.join();
    closeDayFile();
}

void FileLogger::write(const std::string& message, LogLevel) {
    bool wake;
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(message);
        ++queuedCount_;
        // A busy writer needs no wake-up: it looks at queued_ again under the lock before it
        // sleeps, so this line is found anyway.
        wake = writerWaiting_;
    }
    if (wake)
        wake_.notify_one();
}

void FileLogger::flush() {
    // The writer would wait here for its own progress and never return.
    if (std::this_thread::get_id() == writer_.get_id())
        return;
    std::unique_lock lock(mutex_);
    // Fixed at the call, so lines queued later by other threads do not prolong the wait.
    const uint64_t target = queuedCount_;
    written_.wait(lock, [&] { return writtenCount_ >= target; });
}

void FileLogger::run() {
    std::vector<std::string> batch;
    std::unique_lock lock(mutex_);
    while (true) {
        writerWaiting_ = true;
        wake_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
        writerWaiting_ = false;
        if (queued_.empty())
            return;  // stopping, and every line is written
        // The queue gets the emptied batch in exchange, so both vectors keep their capacity and
        // are used in turn.
        batch.swap(queued_);
        // Read under the same lock as the swap. With 5 lines taken and 2 more queued during the
        // write, writtenCount_ becomes 5 while queuedCount_ is 7, so a flush() for the 7th line
        // keeps waiting.
        const uint64_t upTo = queuedCount_;
        lock.unlock();
        writeBatch(batch);
        batch.clear();
        lock.lock();
        writtenCount_ = upTo;
        written_.notify_all();
    }
}

// Lines bound for one file are gathered and appended with one write.
void FileLogger::writeBatch(const std::vector<std::string>& messages) {
    std::string pending;
    // The gathered text belongs to the file open now, so this has to run before each change of
    // dayFd_; with no file open the text is discarded.
    const auto writePending = [&] {
        if (dayFd_ >= 0 && !pending.empty())
            qn::writeAll(dayFd_, pending.data(), pending.size());  // a failed line is dropped
        pending.clear();
    };
    for (const auto& message : messages) {
        const auto now = clock_->now();
        if (now - lastRotationCheck_ > kRotationCheckInterval) {
            writePending();
            lastRotationCheck_ = now;
            cleanOldLogs();
            closeDayFile();  // clean-up may have removed it
        }
        if (!logDirectory_)
            continue;
        const std::string stamp = qn::dates::formatLocalTimestamp(now);
        const std::string_view day = std::string_view(stamp).substr(0, kDayLength);
        // A line stamped 23:59:59.999 still goes to the open file, and one stamped 00:00:00.001
        // switches to the new day's.
        if (dayFd_ < 0 || day != openDay_ || reopen_.load(std::memory_order_relaxed)) {
            writePending();
            // After a failed open dayFd_ stays -1: this line is dropped and the next one tries
            // again.
            if (!openDayFile(std::string(day)))
                continue;
        }
        pending.append(stamp).append(" ");
        qn::logging::appendEscaped(pending, message);
        pending.append("\n");
    }
    writePending();
}

void FileLogger::closeDayFile() {
    if (dayFd_ >= 0)
        ::close(dayFd_);
    dayFd_ = -1;
    // An empty day also ends the protection that filesBeingWritten() gives the file just closed.
    openDay_.clear();
}

bool FileLogger::openDayFile(const std::string& day) {
    closeDayFile();
    // Cleared before the open, not after: a clearAllLogs() that falls in between sets it again,
    // and the next line reopens.
    reopen_.store(false, std::memory_order_relaxed);
    const int fd = ::open(dayFile(day).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                          qn::private_files::kFileMode);
    if (fd < 0)
        return false;
    dayFd_ = fd;
    openDay_ = day;
    return true;
}

// Needs logDirectory_ to be present; callers check that first, cleanOldLogs() through a successful
// listing.
std::filesystem::path FileLogger::dayFile(const std::string& day) const {
    return *logDirectory_ / ("QNCofferSync_" + day + ".log");
}

std::optional<std::filesystem::path> FileLogger::getLogDirectory() const {
    return logDirectory_;
}

std::optional<std::filesystem::path> FileLogger::getCurrentLogFilePath() const {
    if (!logDirectory_)
        return std::nullopt;
    return dayFile(qn::dates::formatLocalDay(clock_->now()));
}

std::optional<std::vector<FileLogger::LogFile>> FileLogger::listLogFiles() const {
    if (!logDirectory_)
        return std::nullopt;
    std::error_code ec;
    std::filesystem::directory_iterator it(*logDirectory_, ec);
    if (ec)
        return std::nullopt;
    std::vector<LogFile> files;
    // A failing increment() turns the iterator into the end one, so the loop stops and the check
    // after it rejects the partial list.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto& path = it->path();
        if (!isLogFileName(path.filename().string()))
            continue;
        LogFile file{path, std::nullopt, std::nullopt};
        struct stat st {};
        // lstat() looks at a link itself, not its target. When it fails, the file is still listed,
        // without time or size, and callers must cope with that.
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode))
                continue;  // folders and links are never the logger's files
            file.modified = modificationTime(st);
            file.size = static_cast<uint64_t>(st.st_size);
        }
        files.push_back(std::move(file));
    }
    if (ec)
        return std::nullopt;
    return files;
}

std::optional<std::vector<std::filesystem::path>> FileLogger::getAllLogFiles() const {
    auto files = listLogFiles();
    if (!files)
        return std::nullopt;
    // Taken once so that the comparison stays consistent during the sort; a file without a
    // readable time ranks as modified now.
    const auto now = clock_->now();
    std::stable_sort(files->begin(), files->end(), [&](const LogFile& a, const LogFile& b) {
        return a.modified.value_or(now) > b.modified.value_or(now);
    });
    std::vector<std::filesystem::path> paths;
    for (const auto& file : *files)
        paths.push_back(file.path);
    return paths;
}

void FileLogger::clearAllLogs() {
    const auto files = listLogFiles();
    if (!files)
        return;
    for (const auto& file : *files) {
        // A file that is already gone counts as removed.
        if (::unlink(file.path.c_str()) != 0 && errno != ENOENT) {
            const int error = errno;
            // Needed before throwing too: earlier files in the list are already removed, perhaps
            // including the open one.
            reopen_.store(true);
            throw QNError(
                "FileError", error,
                "Could not remove " + file.path.filename().string() + ": " + std::strerror(error));
        }
    }
    reopen_.store(true);  // the writer may hold one of them open
}

std::set<std::filesystem::path> FileLogger::filesBeingWritten() const {
    std::set<std::filesystem::path> current;
    if (!logDirectory_)
        return current;
    current.insert(dayFile(qn::dates::formatLocalDay(clock_->now())));
    // Just after midnight the open file can still be yesterday's, so the set then holds two paths.
    // Reading openDay_ ties this method to the writer thread or the constructor.
    if (!openDay_.empty())
        current.insert(dayFile(openDay_));
    return current;
}

void FileLogger::cleanOldLogs() {
    const auto files = listLogFiles();
    if (!files)
        return;
    const auto current = filesBeingWritten();
    const auto now = clock_->now();
    uint64_t total = 0;
    for (const auto& file : *files) {
        if (!file.size)
            continue;  // attributes unreadable: neither counted nor removed
        // A file aged exactly 86400 s stays, and so does one without a readable time, whose age
        // comes out as 0.
        if (!current.contains(file.path) && now - file.modified.value_or(now) > kMaxAge) {
            ::unlink(file.path.c_str());
        } else {
            total += *file.size;
        }
    }
    if (total > kMaxTotalBytes)
        deleteOldestLogFiles(total, kTargetTotalBytes, current);
    // Only the file being written is left, and it alone is over the cap:
    // its oldest lines go, never the day's latest.
    if (total > kMaxTotalBytes)
        cutFromHead(dayFile(qn::dates::formatLocalDay(now)), kTargetTotalBytes);
}

// Takes total down file by file, oldest first. With files of 20, 15 and 25 MiB, the last being
// today's, total goes from 60 to 40 to 25 MiB and the loop stops, as 25 is within 30.
void FileLogger::deleteOldestLogFiles(uint64_t& total, uint64_t until,
                                      const std::set<std::filesystem::path>& current) {
    auto files = listLogFiles();
    if (!files)
        return;
    const auto now = clock_->now();
    std::stable_sort(files->begin(), files->end(), [&](const LogFile& a, const LogFile& b) {
        return a.modified.value_or(now) < b.modified.value_or(now);
    });
    for (const auto& file : *files) {
        if (total <= until)
            return;
        if (current.contains(file.path))
            continue;
        // The sizes come from a second listing, and a file may have grown since total was summed;
        // min() keeps the unsigned subtraction from wrapping round.
        if (::unlink(file.path.c_str()) == 0)
            total -= std::min(total, file.size.value_or(0));
    }
}

void FileLogger::cutFromHead(const std::filesystem::path& file, uint64_t keep) {
    const qn::UniqueFd source(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (source.get() < 0 || ::fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) <= keep)
        return;
    // The kept part begins with a whole line (lines are at most a few KiB).
    std::vector<char> buffer(1 << 20);
    // For a 60 MiB file and a keep of 30 MiB the copy would start at 30 MiB. If the first line
    // feed lies 120 bytes further on, it starts 121 bytes later; with none in the first 1 MiB
    // read, it starts mid-line.
    off_t from = st.st_size - static_cast<off_t>(keep);
    const ssize_t head = ::pread(source.get(), buffer.data(), buffer.size(), from);
    if (head > 0) {
        const char* begin = buffer.data();
        const char* end = begin + head;
        const char* newline = std::find(begin, end, '\n');
        from += newline == end ? 0 : (newline - begin) + 1;
    }
    // A hidden name: never listed as a log file, even when left behind.
    const auto temporary = file.parent_path() / ("." + file.filename().string() + ".cut");
    // O_TRUNC empties a temporary file left by an earlier cut that did not finish.
    const qn::UniqueFd target(::open(temporary.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                                     qn::private_files::kFileMode));
    if (target.get() < 0)
        return;
    std::string note = qn::dates::formatLocalTimestamp(clock_->now()) +
                       " [WARNING] The log folder passed 50 MiB: the oldest lines of this day "
                       "were removed.\n";
    bool copied = qn::writeAll(target.get(), note.data(), note.size()) == 0;
    for (off_t at = from; copied && at < st.st_size;) {
        const ssize_t got = ::pread(source.get(), buffer.data(), buffer.size(), at);
        if (got <= 0) {
            // A read of 0 means the file became shorter than fstat() reported; what was copied is
            // then complete. A negative result abandons the cut.
            copied = got == 0;
            break;
        }
        copied = qn::writeAll(target.get(), buffer.data(), static_cast<size_t>(got)) == 0;
        at += got;
    }
    // The rename swaps the files in one step, and any failure leaves the original in place. A
    // descriptor opened earlier still points to the old file, which is why writeBatch() closes the
    // day file after clean-up.
    if (!copied || ::rename(temporary.c_str(), file.c_str()) != 0)
        ::unlink(temporary.c_str());
}
