/*
 * Derives the modes of new files and folders from the umask, which one function parses out of a
 * status text and another reads from /proc and caches for the life of the process.
 */
#include "transfers/QNFileModes.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace qn::file_modes {

std::optional<mode_t> parseUmask(std::string_view statusText) {
    constexpr std::string_view field = "Umask:";
    size_t at = 0;
    while (at < statusText.size()) {
        const size_t end = std::min(statusText.find('\n', at), statusText.size());
        std::string_view line = statusText.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(field))
            continue;
        line.remove_prefix(field.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        unsigned value = 0;
        const auto [rest, error] =
            std::from_chars(line.data(), line.data() + line.size(), value, 8);
        // The digits are octal: "0022" gives 022, while "1777" exceeds 0777 and yields none.
        if (error != std::errc() || rest == line.data() || value > 0777)
            return std::nullopt;
        return static_cast<mode_t>(value);
    }
    return std::nullopt;
}

mode_t processUmask() {
    // Initialised by the first caller, with other threads waiting; a umask changed later is not
    // seen.
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        std::ostringstream text;
        text << status.rdbuf();
        return parseUmask(text.str()).value_or(static_cast<mode_t>(022));
    }();
    return mask;
}

mode_t newFileMode(mode_t umask) {
    // Umask 022 gives 0644, and 077 gives 0600.
    return 0666 & ~umask;
}
mode_t newFolderMode(mode_t umask) {
    return 0777 & ~umask;
}

}  // namespace qn::file_modes
