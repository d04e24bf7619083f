#include "core/logging/FileLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Dates.h"
#include "platform/FileIO.h"
#include "platform/Folders.h"
#include "platform/QNError.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kRotationCheckInterval = 300s;
constexpr auto kMaxAge = 86400s;
constexpr uint64_t kMaxTotalBytes = 52'428'800;     // 50 MiB
constexpr uint64_t kTargetTotalBytes = 31'457'280;  // 30 MiB

qn::TimePoint modificationTime(const struct stat& st) {
    return qn::TimePoint(std::chrono::duration_cast<qn::TimePoint::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool isLogFileName(const std::string& name) {
    return !name.empty() && name.front() != '.' &&
           std::filesystem::path(name).extension() == ".log";
}

void appendLine(const std::filesystem::path& file, const std::string& line) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    qn::writeAll(fd, line.data(), line.size());
    ::close(fd);
}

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
        std::error_code ec;
        std::filesystem::create_directories(*logDirectory_, ec);  // a failure drops lines later
    }
    cleanOldLogs();
}

void FileLogger::write(const std::string& message, LogLevel) {
    writer_.async([this, message] { writeLine(message); });
}

void FileLogger::flush() {
    writer_.waitUntilDone();
}

void FileLogger::writeLine(const std::string& message) {
    const auto now = clock_->now();
    if (now - lastRotationCheck_ > kRotationCheckInterval) {
        lastRotationCheck_ = now;
        cleanOldLogs();
    }
    if (!logDirectory_)
        return;
    appendLine(dayFile(now), qn::dates::formatLocalTimestamp(now) + " " + message + "\n");
}

std::filesystem::path FileLogger::dayFile(qn::TimePoint now) const {
    return *logDirectory_ / ("QNCofferSync_" + qn::dates::formatLocalDay(now) + ".log");
}

std::optional<std::filesystem::path> FileLogger::getLogDirectory() const {
    return logDirectory_;
}

std::optional<std::filesystem::path> FileLogger::getCurrentLogFilePath() const {
    if (!logDirectory_)
        return std::nullopt;
    return dayFile(clock_->now());
}

std::optional<std::vector<FileLogger::LogFile>> FileLogger::listLogFiles() const {
    if (!logDirectory_)
        return std::nullopt;
    std::error_code ec;
    std::filesystem::directory_iterator it(*logDirectory_, ec);
    if (ec)
        return std::nullopt;
    std::vector<LogFile> files;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto& path = it->path();
        if (!isLogFileName(path.filename().string()))
            continue;
        LogFile file{path, std::nullopt, std::nullopt};
        struct stat st {};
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
        if (::unlink(file.path.c_str()) != 0 && errno != ENOENT) {
            const int error = errno;
            throw QNError(
                "FileError", error,
                "Could not remove " + file.path.filename().string() + ": " + std::strerror(error));
        }
    }
}

void FileLogger::cleanOldLogs() {
    const auto files = listLogFiles();
    if (!files)
        return;
    const auto now = clock_->now();
    uint64_t total = 0;
    for (const auto& file : *files) {
        if (!file.size)
            continue;  // attributes unreadable: neither counted nor removed
        if (now - file.modified.value_or(now) > kMaxAge) {
            ::unlink(file.path.c_str());
        } else {
            total += *file.size;
        }
    }
    if (total > kMaxTotalBytes)
        deleteOldestLogFiles(total, kTargetTotalBytes);
}

void FileLogger::deleteOldestLogFiles(uint64_t& total, uint64_t until) {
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
        if (::unlink(file.path.c_str()) == 0)
            total -= std::min(total, file.size.value_or(0));
    }
}
