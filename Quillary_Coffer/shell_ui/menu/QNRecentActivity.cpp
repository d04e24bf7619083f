/*
 * Copies the last lines of a log into a fresh private file and returns its path. writeTail() reads
 * and checks the whole log, lets tail() pick the lines, and only then takes the lock to create the
 * new copy and drop the previous one. A failure before the new copy is complete leaves the
 * previous one in place.
 */
#include "shell_ui/menu/QNRecentActivity.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/FileIO.h"
#include "platform/QNError.h"

QNRecentActivity::QNRecentActivity(std::filesystem::path runtimeFolder)
    : runtimeFolder_(std::move(runtimeFolder)) {}

namespace {

// The length of the line break starting at `i`, 0 when there is none.
size_t lineBreakAt(const std::string& text, size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r')
        return 1;
    // The multi-byte breaks are matched from their lead byte, which in valid UTF-8 never occurs
    // inside another character.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
        return 2;  // NEL
    if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        const auto last = static_cast<unsigned char>(text[i + 2]);
        if (last == 0xA8 || last == 0xA9)
            return 3;  // LS, PS
    }
    return 0;
}

QNError fileError(int code, const std::string& what) {
    return QNError("FileError", code, what + ": " + std::strerror(code));
}

std::string readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw fileError(errno ? errno : EIO, "Cannot read " + file.string());
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace

std::string QNRecentActivity::tail(const std::string& text, size_t count) {
    std::deque<std::string> lines;
    size_t start = 0;
    const auto keep = [&](size_t end) {
        // Empty lines are skipped here, which also covers CR LF: in "a\r\nb" the CR ends "a", the
        // LF closes an empty range, and the result is "a" and "b".
        if (end > start) {
            lines.emplace_back(text, start, end - start);
            // Dropping the oldest line at once keeps at most count lines in memory; a count of 0
            // yields an empty result.
            if (lines.size() > count)
                lines.pop_front();
        }
    };
    for (size_t i = 0; i < text.size();) {
        const size_t breakLength = lineBreakAt(text, i);
        if (breakLength == 0) {
            ++i;
            continue;
        }
        keep(i);
        i += breakLength;
        start = i;
    }
    keep(text.size());
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += lines[i];
    }
    return out;
}

std::filesystem::path QNRecentActivity::writeTail(const std::filesystem::path& logFile) {
    const std::string text = readWhole(logFile);
    // With an explicit length, GLib also rejects a log that contains a NUL byte.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        throw QNError("RecentActivity", 1, "Unable to decode log file");
    const std::string lines = tail(text);

    std::lock_guard lock(mutex_);
    std::string name = (runtimeFolder_ / filePrefix).string() + "XXXXXX";
    // mkostemp replaces the six X characters in name with the suffix it chose, so from here on
    // name is the real path.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw fileError(errno, "Cannot create a file in " + runtimeFolder_.string());
    const int failure = qn::writeAll(fd, lines.data(), lines.size());
    ::close(fd);
    if (failure != 0) {
        ::unlink(name.c_str());
        throw fileError(failure, "Cannot write " + name);
    }
    // The old copy goes only after the new one is written, and a failed removal does not fail the
    // call.
    if (previous_) {
        std::error_code ignored;
        std::filesystem::remove(*previous_, ignored);
    }
    previous_ = name;
    return name;
}
