/*
 * Checks the logger against real files in a temporary home, with a clock moved by hand so that
 * file names, time stamps and ages come out exact. Most tests build a LoggerFixture, then a logger
 * on its folder, write lines and call flush() before reading a file, because a line may still be
 * queued when write() returns. The clean-up tests lay down files of chosen size and modification
 * time instead, then see which of them survive the start of a logger or a later write. Those files
 * must exist before the step that cleans up, and the clock moves only after the earlier lines are
 * flushed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/logging/FileLogger.h"
#include "platform/Dates.h"
#include "platform/QNError.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"

using namespace std::chrono_literals;
using qn::testing::ManualClock;
using qn::testing::modeOf;
using qn::testing::readFile;
using qn::testing::TempHome;
using qn::testing::writeFile;

namespace {

// Sets TZ while it lives.
class ScopedTimeZone {
  public:
    // Declare it before the logger that depends on the zone, so that it outlives the logger.
    // Nested instances undo themselves in reverse order, each putting back the value it found.
    explicit ScopedTimeZone(const char* tz) {
        // The old value is copied, because the pointer from getenv may not survive the setenv
        // below.
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", tz, 1);
    }
    ~ScopedTimeZone() {
        // A TZ that was unset must be unset again: an empty value would select UTC, not the
        // system's own zone.
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
    }

  private:
    std::optional<std::string> old_;
};

// The result is dereferenced unchecked, so pass only well-formed ISO 8601 text.
qn::TimePoint utc(const char* text) {
    return *qn::dates::parseIso8601(text);
}

void setModified(const std::filesystem::path& path, qn::TimePoint t) {
    // utimensat wants whole seconds and the remaining nanoseconds apart: 1.5 s after the epoch
    // becomes 1 and 500,000,000. A time before the epoch would give a negative remainder, which
    // the call rejects.
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000},
                               {ns / 1'000'000'000, ns % 1'000'000'000}};
    // A failed assertion leaves only this helper; the calling test runs on with the wrong time on
    // the file.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A log file of `size` bytes (sparse) last modified at `t`.
void makeLog(const std::filesystem::path& path, uint64_t size, qn::TimePoint t) {
    writeFile(path, "");
    std::filesystem::resize_file(path, size);
    // Set last, because creating and resizing the file both stamp it with the real current time.
    setModified(path, t);
}

std::vector<std::string> names(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths)
        out.push_back(p.filename().string());
    return out;
}

// The order of the members matters: dir is built from home. A logger declared after the fixture is
// destroyed first, while its folder and time zone are still in place. The clock's start, 08:00 UTC
// on 10 May, explains the day file's name in most tests.
struct LoggerFixture {
    ScopedTimeZone tz{"UTC"};
    TempHome home;
    std::filesystem::path dir = home.root() / "Logs";
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(utc("2024-05-10T08:00:00Z"));

    bool exists(const std::string& name) const { return std::filesystem::exists(dir / name); }
};

constexpr uint64_t MiB = 1024 * 1024;

}  // namespace

TEST(FileLogger, AppendsTimeStampedLinesToTheDayFile) {
    LoggerFixture f;
    FileLogger logger(f.dir, f.clock);
    EXPECT_TRUE(std::filesystem::is_directory(f.dir)) << "created with the logger";
    // The clock then stands still, so both lines carry 08:00:00 plus 1.234 s.
    f.clock->advance(1234ms);
    logger.write("[INFO] first", LogLevel::info);
    logger.write("[ERROR] é second", LogLevel::error);
    logger.flush();
    EXPECT_EQ(logger.getCurrentLogFilePath(), f.dir / "QNCofferSync_2024-05-10.log");
    EXPECT_EQ(readFile(f.dir / "QNCofferSync_2024-05-10.log"),
              "2024-05-10 08:00:01.234 [INFO] first\n"
              "2024-05-10 08:00:01.234 [ERROR] é second\n");
}

// A name is written into the log as the folder or the cloud gave it: its
// control characters and stray bytes must neither break the line nor reach a
// terminal that shows the file.
TEST(FileLogger, ControlCharactersAndStrayBytesAreEscapedInTheLine) {
    LoggerFixture f;
    FileLogger logger(f.dir, f.clock);
    // The NUL is added by count, since a string built from a literal would end at it.
    const std::string name =
        std::string("a\x1B[31mred\bb\ac") + std::string(1, '\0') + "d\ne\tf\x7Fg\xC2\x85h\xFFi\xC3";
    logger.write("[INFO] Uploading " + name + " (caf\xC3\xA9 \\ \xE6\x97\xA5)", LogLevel::info);
    logger.flush();
    EXPECT_EQ(readFile(f.dir / "QNCofferSync_2024-05-10.log"),
              "2024-05-10 08:00:00.000 [INFO] Uploading "
              "a\\x1B[31mred\\x08b\\x07c\\x00d\\x0Ae\\x09f\\x7Fg\\u{85}h\\xFFi\\xC3"
              " (caf\xC3\xA9 \\ \xE6\x97\xA5)\n");
}

TEST(FileLogger, UsesLocalTime) {
    LoggerFixture f;
    // POSIX counts zones westwards, so XYZ-2 lies two hours ahead of UTC: 23:30 becomes 01:30 on
    // the 11th, in the file's name as well as in the stamp.
    ScopedTimeZone plusTwo("XYZ-2");
    f.clock->set(utc("2024-05-10T23:30:00Z"));
    FileLogger logger(f.dir, f.clock);
    logger.write("late", LogLevel::info);
    logger.flush();
    EXPECT_EQ(readFile(f.dir / "QNCofferSync_2024-05-11.log"), "2024-05-11 01:30:00.000 late\n");
}

TEST(FileLogger, LineQueuedBeforeMidnightButWrittenAfterGoesToTheNextDay) {
    // A clock that the test can hold shut, so that a line waits in the queue.
    class GateClock final : public qn::Clock {
      public:
        explicit GateClock(qn::TimePoint t) : t_(t) {}
        qn::TimePoint now() const override {
            // Waiting gives up the mutex, so openAt() can take it while a reader is held here.
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return open_; });
            return t_;
        }
        void close() {
            std::lock_guard lock(mutex_);
            open_ = false;
        }
        void openAt(qn::TimePoint t) {
            {
                // The time and the gate change under one lock, so a released reader can't see the
                // old time.
                std::lock_guard lock(mutex_);
                t_ = t;
                open_ = true;
            }
            cv_.notify_all();
        }

      private:
        mutable std::mutex mutex_;
        mutable std::condition_variable cv_;
        qn::TimePoint t_;
        bool open_ = true;
    };
    LoggerFixture f;
    auto clock = std::make_shared<GateClock>(utc("2024-05-10T23:59:59Z"));
    FileLogger logger(f.dir, clock);
    // Shut only after the logger is built, so that a constructor reading the clock can't block
    // this thread, the one that has to open it again.
    clock->close();
    // This must return although the clock is shut: the line is stamped when it is written, not
    // when it is queued.
    logger.write("queued at 23:59:59", LogLevel::info);
    // Gives the line time to reach the shut clock. The result doesn't hang on it, since a later
    // reading finds the new time too.
    std::this_thread::sleep_for(20ms);
    clock->openAt(utc("2024-05-11T00:00:01Z"));
    logger.flush();
    EXPECT_FALSE(f.exists("QNCofferSync_2024-05-10.log"));
    EXPECT_EQ(readFile(f.dir / "QNCofferSync_2024-05-11.log"),
              "2024-05-11 00:00:01.000 queued at 23:59:59\n");
}

TEST(FileLogger, LinesFromSeveralThreadsKeepTheOrderOfTheCalls) {
    LoggerFixture f;
    FileLogger logger(f.dir, f.clock);
    std::mutex order;
    std::vector<std::string> called;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Holds the write and the note of it together. Without the lock, two threads could
                // queue their lines in one order and record them in the other.
                std::lock_guard lock(order);
                const std::string message = std::to_string(t) + ":" + std::to_string(i);
                logger.write(message, LogLevel::info);
                called.push_back("2024-05-10 08:00:00.000 " + message);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    logger.flush();
    std::ifstream in(f.dir / "QNCofferSync_2024-05-10.log");
    std::vector<std::string> written;
    for (std::string line; std::getline(in, line);)
        written.push_back(line);
    // Comparing the whole lists catches lost, doubled and torn lines as well as a wrong order.
    EXPECT_EQ(written, called);
}

TEST(FileLogger, AgeRuleKeepsExactlyOneDay) {
    LoggerFixture f;
    const auto now = f.clock->now();
    // Exactly 86400 s old is still kept; one second more is too old. The entries of 100 days below
    // survive by name or kind, not by age.
    makeLog(f.dir / "a.log", 10, now - 86400s);
    makeLog(f.dir / "b.log", 10, now - 86401s);
    makeLog(f.dir / "c.LOG", 10, now - 100 * 86400s);
    makeLog(f.dir / ".hidden.log", 10, now - 100 * 86400s);
    makeLog(f.dir / "notes.txt", 10, now - 100 * 86400s);
    std::filesystem::create_directories(f.dir / "old.log");
    setModified(f.dir / "old.log", now - 100 * 86400s);
    // Starting the logger is enough to run the clean-up; no line is written.
    FileLogger logger(f.dir, f.clock);
    EXPECT_TRUE(f.exists("a.log"));
    EXPECT_FALSE(f.exists("b.log"));
    EXPECT_TRUE(f.exists("c.LOG"));
    EXPECT_TRUE(f.exists(".hidden.log"));
    EXPECT_TRUE(f.exists("notes.txt"));
    EXPECT_TRUE(f.exists("old.log")) << "a folder is never the logger's file";
}

TEST(FileLogger, SizeRuleRemovesOldestDownToThirtyMebibytes) {
    LoggerFixture f;
    // All ages stay within a few hours, so the age rule removes nothing here and only the sizes
    // count.
    const auto now = f.clock->now();
    // Exactly 50 MiB: nothing to do.
    makeLog(f.dir / "1.log", 20 * MiB, now - 3h);
    makeLog(f.dir / "2.log", 20 * MiB, now - 2h);
    makeLog(f.dir / "3.log", 10 * MiB, now - 1h);
    { FileLogger logger(f.dir, f.clock); }
    EXPECT_TRUE(f.exists("1.log") && f.exists("2.log") && f.exists("3.log"));

    // One byte more: the oldest go until at most 30 MiB remain.
    makeLog(f.dir / "4.log", 1, now);
    { FileLogger logger(f.dir, f.clock); }
    // Without 1.log, 30 MiB and one byte remain, still over the target, so 2.log goes too and
    // leaves 10 MiB and one byte.
    EXPECT_FALSE(f.exists("1.log"));
    EXPECT_FALSE(f.exists("2.log"));
    EXPECT_TRUE(f.exists("3.log"));
    EXPECT_TRUE(f.exists("4.log"));
}

// The file being written is never removed, whatever its age: the other days'
// files go first, the newest of them too.
TEST(FileLogger, TheSizePassNeverRemovesTodaysFile) {
    LoggerFixture f;
    const auto now = f.clock->now();
    // The three files total 52 MiB, which starts the size pass. Today's 31 MiB alone exceed the 30
    // MiB target, so the pass removes both other files, even the one modified last.
    makeLog(f.dir / "QNCofferSync_2024-05-10.log", 31 * MiB, now - 1h);
    makeLog(f.dir / "QNCofferSync_2024-05-09.log", 20 * MiB, now);
    makeLog(f.dir / "QNCofferSync_2024-05-08.log", 1 * MiB, now - 2h);
    FileLogger logger(f.dir, f.clock);
    EXPECT_TRUE(f.exists("QNCofferSync_2024-05-10.log"));
    EXPECT_FALSE(f.exists("QNCofferSync_2024-05-09.log"));
    EXPECT_FALSE(f.exists("QNCofferSync_2024-05-08.log"));
}

TEST(FileLogger, WritesCheckAgeAtMostEveryFiveMinutes) {
    LoggerFixture f;
    FileLogger logger(f.dir, f.clock);
    // Made after the logger started, so the clean-up at the start can't have removed it. At 90000
    // s it is already past the one-day limit.
    makeLog(f.dir / "stale.log", 1, f.clock->now() - 90000s);
    f.clock->advance(300s);
    logger.write("x", LogLevel::info);
    logger.flush();
    EXPECT_TRUE(f.exists("stale.log"));
    // Exactly 300 s is not yet enough; 300.001 s is.
    f.clock->advance(1ms);
    logger.write("y", LogLevel::info);
    logger.flush();
    EXPECT_FALSE(f.exists("stale.log"));
}

TEST(FileLogger, ListsNewestFirstAndClearsOnlyLogFiles) {
    LoggerFixture f;
    FileLogger logger(f.dir, f.clock);
    const auto now = f.clock->now();
    makeLog(f.dir / "older.log", 1, now - 2h);
    makeLog(f.dir / "newer.log", 1, now - 1h);
    makeLog(f.dir / "keep.LOG", 1, now);
    makeLog(f.dir / ".hidden.log", 1, now);
    // The two files left out are the newest, so they are missing because of their names and not
    // their place in the order.
    EXPECT_EQ(names(*logger.getAllLogFiles()),
              (std::vector<std::string>{"newer.log", "older.log"}));

    logger.clearAllLogs();
    // The folder still exists, so the list is present but empty; a missing folder gives no list at
    // all.
    EXPECT_EQ(logger.getAllLogFiles()->size(), 0u);
    EXPECT_TRUE(f.exists("keep.LOG"));
    EXPECT_TRUE(f.exists(".hidden.log"));

    logger.write("after clearing", LogLevel::info);
    logger.flush();
    EXPECT_TRUE(f.exists("QNCofferSync_2024-05-10.log"));
}

// Makes `file` impossible to remove while it lives: a read-only folder for an
// ordinary user, the immutable flag for root (who ignores permissions).
class Unremovable {
  public:
    // Removing a file takes write permission on its folder, not on the file. Root is exempt from
    // that, but not from the immutable flag, which some file systems or containers refuse;
    // active() then stays false.
    explicit Unremovable(const std::filesystem::path& file) : file_(file) {
        if (::geteuid() != 0) {
            // Read and search permission remain, so the file can still be listed and looked up.
            std::filesystem::permissions(
                file.parent_path(),
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
            active_ = true;
            return;
        }
        active_ = setImmutable(true);
    }
    // Without this the temporary home could not be deleted, so an instance must be destroyed
    // before the fixture: declare it after.
    ~Unremovable() {
        if (!active_)
            return;
        if (::geteuid() != 0) {
            std::filesystem::permissions(file_.parent_path(), std::filesystem::perms::owner_all);
        } else {
            setImmutable(false);
        }
    }
    bool active() const { return active_; }

  private:
    bool setImmutable(bool on) const {
        const int fd = ::open(file_.c_str(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        // The present flags are read first so that only the immutable bit changes; if reading
        // fails, nothing is written back.
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }

    std::filesystem::path file_;
    bool active_ = false;
};

TEST(FileLogger, ClearingReportsTheFirstFailedRemoval) {
    LoggerFixture f;
    // The logger comes before the lock on the folder, since it has to create that folder.
    FileLogger logger(f.dir, f.clock);
    makeLog(f.dir / "a.log", 1, f.clock->now());
    Unremovable stuck(f.dir / "a.log");
    if (!stuck.active())
        GTEST_SKIP() << "this file system cannot hold a file in place";
    try {
        logger.clearAllLogs();
        FAIL() << "the failed removal must be reported";
    } catch (const QNError& e) {
        EXPECT_EQ(e.domain(), "FileError");
        EXPECT_NE(e.description().find("a.log"), std::string::npos);
    }
    EXPECT_TRUE(f.exists("a.log"));
}

TEST(FileLogger, WithoutAFolderNothingIsWritten) {
    LoggerFixture f;
    FileLogger none(std::nullopt, f.clock);
    none.write("lost", LogLevel::info);
    none.flush();
    EXPECT_FALSE(none.getLogDirectory());
    EXPECT_FALSE(none.getCurrentLogFilePath());
    EXPECT_FALSE(none.getAllLogFiles());
    EXPECT_NO_THROW(none.clearAllLogs());

    // A folder removed while running: lines are dropped, not written elsewhere.
    FileLogger logger(f.dir, f.clock);
    // The logger must not create its folder again for a later line.
    std::filesystem::remove_all(f.dir);
    logger.write("dropped", LogLevel::info);
    logger.flush();
    EXPECT_FALSE(std::filesystem::exists(f.dir));
    EXPECT_FALSE(logger.getAllLogFiles());
}

// The day file stays open between lines; the next day, a clearing and a
// clean-up that removed it each send the next line to a fresh file.
TEST(FileLogger, TheOpenDayFileIsLeftWhenTheDayChangesOrTheFileIsRemoved) {
    LoggerFixture f;
    f.clock->set(utc("2024-05-10T23:59:59Z"));
    FileLogger logger(f.dir, f.clock);
    // Flushing after each line has it written under the present time, before the test moves the
    // clock or changes the file.
    const auto line = [&](const std::string& message) {
        logger.write(message, LogLevel::info);
        logger.flush();
    };
    line("evening");
    f.clock->advance(2s);
    line("morning");
    EXPECT_EQ(readFile(f.dir / "QNCofferSync_2024-05-10.log"), "2024-05-10 23:59:59.000 evening\n");
    EXPECT_EQ(readFile(f.dir / "QNCofferSync_2024-05-11.log"), "2024-05-11 00:00:01.000 morning\n");

    logger.clearAllLogs();
    line("after clearing");
    EXPECT_EQ(readFile(f.dir / "QNCofferSync_2024-05-11.log"),
              "2024-05-11 00:00:01.000 after clearing\n");

    // Grown past the size limit alone: the next clean-up cuts its oldest
    // lines away and keeps the latest, then the next line follows them.
    {
        std::string lines;
        // Stops at the first line that takes the text past 51 MiB, so this file alone breaks the
        // 50 MiB limit.
        for (int i = 0; lines.size() <= 51 * MiB; ++i)
            lines += "2024-05-11 00:00:02.000 [INFO] line " + std::to_string(i) + "\n";
        writeFile(f.dir / "QNCofferSync_2024-05-11.log", lines);
    }
    const std::string last = "2024-05-11 00:00:02.000 [INFO] the last line before\n";
    {
        std::ofstream out(f.dir / "QNCofferSync_2024-05-11.log", std::ios::app);
        out << last;
    }
    // More than the five minutes between checks, so the next line triggers a clean-up. 00:00:01
    // plus 301 s gives the 00:05:02 expected below.
    f.clock->advance(301s);
    line("after clean-up");
    const std::string kept = readFile(f.dir / "QNCofferSync_2024-05-11.log");
    // The 200 bytes of slack cover the warning and the new line, about 146 bytes together, and a
    // cut that falls on a line boundary rather than at an exact size.
    EXPECT_LE(kept.size(), 30 * MiB + 200);
    EXPECT_GE(kept.size(), 30 * MiB - 200);
    // The text after the warning starts with a time stamp, so the cut left no half line.
    EXPECT_TRUE(kept.starts_with(
        "2024-05-11 00:05:02.000 [WARNING] The log folder passed 50 MiB: the oldest lines of "
        "this day were removed.\n2024-05-11 00:00:02.000 [INFO] line "))
        << kept.substr(0, 200);
    EXPECT_TRUE(kept.ends_with(last + "2024-05-11 00:05:02.000 after clean-up\n"));
    EXPECT_FALSE(f.exists(".QNCofferSync_2024-05-11.log.cut"));
}

TEST(FileLogger, TheFolderAndTheFilesAreTheOwnersOnly) {
    LoggerFixture f;
    {
        FileLogger logger(f.dir, f.clock);
        logger.write("x", LogLevel::info);
        logger.flush();
    }
    EXPECT_EQ(modeOf(f.dir), 0700);
    EXPECT_EQ(modeOf(f.dir / "QNCofferSync_2024-05-10.log"), 0600);

    // Left open by an earlier version: tightened when the logger starts. A
    // link is left alone, and so is the file it points to.
    const auto outside = f.home.root() / "sentinel" / "other.log";
    writeFile(outside, "not ours");
    std::filesystem::permissions(outside, std::filesystem::perms(0644));
    // The link's name ends in .log like a real log file, so a permission change that followed
    // links would reach the file outside.
    std::filesystem::create_symlink(outside, f.dir / "link.log");
    std::filesystem::permissions(f.dir, std::filesystem::perms(0755));
    std::filesystem::permissions(f.dir / "QNCofferSync_2024-05-10.log",
                                 std::filesystem::perms(0644));
    { FileLogger logger(f.dir, f.clock); }
    EXPECT_EQ(modeOf(f.dir), 0700);
    EXPECT_EQ(modeOf(f.dir / "QNCofferSync_2024-05-10.log"), 0600);
    // The target keeps the wider mode it was given above, which shows that the link was not
    // followed.
    EXPECT_EQ(modeOf(outside), 0644);
    EXPECT_EQ(readFile(outside), "not ours");
}
