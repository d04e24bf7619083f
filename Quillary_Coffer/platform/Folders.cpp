/*
 * Works out the user's folders from environment variables, the password database and
 * user-dirs.dirs. The helpers return an empty path when they find no usable value, and the public
 * functions then fall back to the next source or a fixed default.
 */
#include "platform/Folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace qn::folders {
namespace {

std::filesystem::path absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    // A relative value counts as unset: with XDG_DATA_HOME=data the result is empty, so dataHome()
    // uses .local/share under home().
    if (value == nullptr || value[0] != '/')
        return {};
    return value;
}

// One line of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents"
std::filesystem::path documentsFromUserDirs() {
    std::ifstream file(configHome() / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(file, line)) {
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (value.rfind("$HOME", 0) == 0) {
            const std::string rest = value.substr(5);
            // "$HOME/" alone means the home folder, which xdg-user-dir treats as unset.
            if (rest.empty() || rest == "/")
                return {};
            // The slash is dropped because joining an absolute path would replace home():
            // "$HOME/Docs" leaves "/Docs", which is joined as "Docs".
            return home() / rest.substr(rest.front() == '/' ? 1 : 0);
        }
        if (!value.empty() && value.front() == '/')
            return value;
        return {};
    }
    return {};
}

}  // namespace

std::filesystem::path home() {
    if (auto h = absoluteEnv("HOME"); !h.empty())
        return h;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/";
}

std::filesystem::path dataHome() {
    if (auto d = absoluteEnv("XDG_DATA_HOME"); !d.empty())
        return d;
    return home() / ".local" / "share";
}

std::filesystem::path configHome() {
    if (auto d = absoluteEnv("XDG_CONFIG_HOME"); !d.empty())
        return d;
    return home() / ".config";
}

std::filesystem::path documents() {
    if (auto d = documentsFromUserDirs(); !d.empty())
        return d;
    return home() / "Documents";
}

std::filesystem::path temp() {
    if (auto d = absoluteEnv("TMPDIR"); !d.empty())
        return d;
    return "/tmp";
}

std::string expandTilde(const std::string& path) {
    if (path == "~")
        return home().string();
    // "~/x" becomes home() / "x", while "~other/x" does not match and comes back as it is.
    if (path.rfind("~/", 0) == 0)
        return (home() / path.substr(2)).string();
    return path;
}

}  // namespace qn::folders
