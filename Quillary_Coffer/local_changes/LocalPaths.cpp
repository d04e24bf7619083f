/*
 * Converts between paths as records hold them and paths as the disk spells them, and decides which
 * names are passed over. The string helpers work on text alone. findOnDisk reads the disk: it
 * tries the record path as it stands and, only if that is absent, rebuilds the path from the root
 * one component at a time, asking entryInAnyForm for the real spelling wherever a component is not
 * found.
 */
#include "local_changes/LocalPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "local_changes/ItemStat.h"
#include "platform/Unicode.h"

namespace fs = std::filesystem;

namespace qn::local_paths {

std::string standardise(std::string_view path) {
    std::string text = fs::path(path).lexically_normal().string();
    // lexically_normal keeps a trailing separator, so "/a/b/" would differ from "/a/b" as a key.
    // The size test leaves the root "/" intact.
    while (text.size() > 1 && text.ends_with('/'))
        text.pop_back();
    return text;
}

std::string recordKey(const fs::path& diskPath) {
    return toNFC(standardise(diskPath.string()));
}

bool isValidUtf8(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

std::string printable(std::string_view path) {
    std::string out;
    const char* at = path.data();
    const char* end = path.data() + path.size();
    // Each pass copies the longest valid stretch and escapes the one byte that ended it. For the
    // bytes "a", FF, "b" the first pass writes "a" and then \xFF, and the second writes "b" and
    // stops because bad has reached the end.
    while (at < end) {
        const char* bad = nullptr;
        g_utf8_validate(at, end - at, &bad);
        out.append(at, bad);
        if (bad == end)
            break;
        // Room for a backslash, an x, two hex digits and the terminating null.
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(*bad));
        out += escaped;
        at = bad + 1;
    }
    return out;
}

bool isIgnoredName(std::string_view name) {
    return name.starts_with('.') || name.find('\r') != std::string_view::npos || name == "Icon";
}

bool isIgnoredByScan(std::string_view name) {
    return isIgnoredName(name) || name.ends_with(".conflict");
}

std::string lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

int componentCount(std::string_view path) {
    int count = 0;
    // Counts the characters that start a component, so repeated or trailing slashes add nothing:
    // "//a//b/" gives 2.
    for (size_t i = 0; i < path.size(); ++i)
        if (path[i] != '/' && (i == 0 || path[i - 1] == '/'))
            ++count;
    return count;
}

namespace {

// ENOTDIR counts as absence as well: a component on the way is a file, so nothing can exist below
// it.
bool isAbsence(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// The entry of `folder` whose name equals `name` in NFC, if any.
std::optional<std::string> entryInAnyForm(const fs::path& folder, const std::string& name) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string candidate = entry->d_name;
        // Validity is tested first, so a name that is not UTF-8 never reaches toNFC and never
        // matches.
        if (isValidUtf8(candidate) && toNFC(candidate) == name) {
            found = candidate;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

DiskLookup findOnDisk(const std::string& recordPath) {
    DiskLookup result;
    std::optional<QNFileMetadata> metadata;
    int error = local_changes::statItem(AT_FDCWD, recordPath.c_str(), metadata);
    if (error == 0 && metadata) {
        result = {DiskLookup::State::found, recordPath, metadata};
        return result;
    }
    // A read that succeeded without metadata has error 0, which is not absence, so it also ends
    // here as unreadable.
    if (!isAbsence(error)) {
        result.state = DiskLookup::State::unreadable;
        return result;
    }
    // Some name on the way may be stored in another normalisation form.
    fs::path onDisk = "/";
    for (const auto& part : fs::path(recordPath).relative_path()) {
        const std::string name = toNFC(part.string());
        // The component is tried as the record spells it first; the folder is listed only when
        // that fails, which spares a directory read per level.
        error = local_changes::statItem(AT_FDCWD, (onDisk / part).c_str(), metadata);
        if (error == 0) {
            onDisk /= part;
            continue;
        }
        if (!isAbsence(error)) {
            result.state = DiskLookup::State::unreadable;
            return result;
        }
        const auto other = entryInAnyForm(onDisk, name);
        // The result still has its initial state, missing.
        if (!other)
            return result;
        onDisk /= *other;
    }
    error = local_changes::statItem(AT_FDCWD, onDisk.c_str(), metadata);
    if (error == 0 && metadata)
        result = {DiskLookup::State::found, onDisk, metadata};
    else if (error != 0 && !isAbsence(error))
        result.state = DiskLookup::State::unreadable;
    return result;
}

}  // namespace qn::local_paths
