#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/logging/QNLogger.h"
#include "platform/Clock.h"

// The daily log files: "QNCofferSync_yyyy-MM-dd.log" in the log folder, one
// line per message: "yyyy-MM-dd HH:mm:ss.SSS", a blank, the message with its
// control characters and non-UTF-8 bytes escaped (qn::logging::appendEscaped),
// a line feed; local time. The folder is kept small: at creation and then at most
// every 300 s (checked when a line is written), files last modified more than
// 86400 s ago are removed, and when the rest total more than 50 MiB the oldest
// are removed until at most 30 MiB remain. The file being written (today's,
// and the one open) is never removed: when it alone is over 50 MiB, its oldest
// lines are cut away down to 30 MiB, behind a line that says so. Only
// regular, non-hidden files whose name ends in ".log" are ever listed,
// counted or removed.
//
// Writing never fails for the caller and never waits for the disk: lines are
// queued and one writer thread appends them in call order, taking each line's
// time stamp (and so its day file) when it writes it. The day file is kept
// open between lines; it is opened afresh when the day changes, after each
// clean-up and after clearAllLogs(), so a removed file comes back with the
// next line. A line that cannot be written is dropped. The folder is made
// 0700 and the files 0600 (existing ones are tightened at creation).
//
// Thread safety: every member may be called from any thread. The listing and
// clearing calls run on the caller's thread, outside the writer's order.
class FileLogger final : public LogSink {
  public:
    // The agent's logger: "$XDG_DATA_HOME/QNCofferSync/Logs" on the system
    // clock. Created on first use, never destroyed.
    static FileLogger& shared();

    // A logger on `logDirectory` (absent: nothing is ever written) and
    // `clock`. Creates the folder when missing and cleans it up once.
    FileLogger(std::optional<std::filesystem::path> logDirectory, std::shared_ptr<qn::Clock> clock);
    // Writes the lines still queued, then stops the writer.
    ~FileLogger() override;
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    // Queues the line and returns at once. `level` is not used: QNLogger filters.
    void write(const std::string& message, LogLevel level) override;

    // Blocks until every line queued before the call has been written (or
    // dropped). For an orderly exit and for readers of today's file.
    void flush();

    // The log folder; absent when there is none. Does not create it.
    std::optional<std::filesystem::path> getLogDirectory() const;
    // The day file of the current date (it need not exist).
    std::optional<std::filesystem::path> getCurrentLogFilePath() const;
    // The folder's log files, newest first; absent when the folder is absent
    // or cannot be listed.
    std::optional<std::vector<std::filesystem::path>> getAllLogFiles() const;
    // Removes every log file of the folder, in listing order; throws QNError
    // (domain "FileError", code errno) for the first removal that fails, and
    // the remaining files stay.
    void clearAllLogs();

  private:
    struct LogFile {
        std::filesystem::path path;
        std::optional<qn::TimePoint> modified;
        std::optional<uint64_t> size;
    };

    std::optional<std::vector<LogFile>> listLogFiles() const;
    std::filesystem::path dayFile(const std::string& day) const;
    void run();
    void writeBatch(const std::vector<std::string>& messages);
    void closeDayFile();
    bool openDayFile(const std::string& day);
    // The day file of today and the one open for writing: never removed.
    std::set<std::filesystem::path> filesBeingWritten() const;
    void cleanOldLogs();
    void deleteOldestLogFiles(uint64_t& total, uint64_t until,
                              const std::set<std::filesystem::path>& current);
    // Keeps the last `keep` bytes of `file` (from a line's start) behind a
    // line that says the rest was removed.
    void cutFromHead(const std::filesystem::path& file, uint64_t keep);

    const std::optional<std::filesystem::path> logDirectory_;
    const std::shared_ptr<qn::Clock> clock_;

    // The writer's own state, touched only at creation and by the writer.
    qn::TimePoint lastRotationCheck_;
    int dayFd_ = -1;
    std::string openDay_;              // the day of the open file
    std::atomic<bool> reopen_{false};  // set by clearAllLogs()

    // Lines handed to the writer: taken in batches, in the order they came.
    std::mutex mutex_;
    std::condition_variable wake_;     // the writer waits for lines
    std::condition_variable written_;  // flush() waits for the writer
    std::vector<std::string> queued_;
    uint64_t queuedCount_ = 0;
    uint64_t writtenCount_ = 0;
    bool writerWaiting_ = false;
    bool stopping_ = false;
    std::thread writer_;  // last: started once everything above is ready
};
