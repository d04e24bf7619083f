/*
 * Loads the two files of a folder into maps at construction and answers lookups from those maps
 * afterwards. The property list goes through qn::plist::parse, the string table through a small
 * line reader. A back end named for the run is applied last, on top of the loaded values.
 */
#include "core/config/QNBundle.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "core/config/QNBackendOverride.h"

namespace {

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // A file that cannot be opened gives the empty text, which both readers turn into an empty
    // map.
    if (in)
        bytes << in.rdbuf();
    return bytes.str();
}

std::string trim(const std::string& text) {
    // Carriage return is included so that files with CRLF line ends read the same.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::map<std::string, std::string> readStringTable(const std::filesystem::path& path) {
    std::map<std::string, std::string> table;
    std::istringstream lines(readWholeFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        const std::string text = trim(line);
        if (text.empty() || text.front() == '#')
            continue;
        // Splits at the first "=", so a value may contain more of them: "a = b = c" gives the key
        // "a" and the value "b = c".
        const auto equals = text.find('=');
        if (equals == std::string::npos)
            continue;
        // When a key occurs twice, the later line wins.
        table.insert_or_assign(trim(text.substr(0, equals)), trim(text.substr(equals + 1)));
    }
    return table;
}

}  // namespace

std::filesystem::path qnExecutableFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

const std::shared_ptr<QNBundle>& QNBundle::main() {
    // The heap object is deliberately not deleted, so the bundle stays usable while other static
    // objects are destroyed at exit.
    static const auto* instance = new std::shared_ptr<QNBundle>([] {
        auto backend = qn::backend_override::fromEnvironment();
        if (backend && qn::backend_override::problem(*backend))
            backend.reset();  // the agent refuses to start with it; see qnRunAgent
        return std::make_shared<QNBundle>(qnExecutableFolder(), std::move(backend));
    }());
    return *instance;
}

QNBundle::QNBundle(std::filesystem::path folder, std::optional<std::string> backendOverride)
    : folder_(std::move(folder)) {
    // With an empty folder the joined paths would be relative and the files would be taken from
    // the working directory.
    if (!folder_.empty()) {
        // A property list whose top level is not a dictionary counts as empty.
        if (auto info = qn::plist::parse(readWholeFile(folder_ / infoFileName)))
            info_ = info->asDictionary().value_or(qn::PlistValue::Dictionary{});
        strings_ = readStringTable(folder_ / stringsFileName);
    }
    // Has to follow the loading, because the default address it compares with comes from the file.
    if (backendOverride)
        info_ = qn::backend_override::applied(std::move(info_), *backendOverride);
}

std::optional<qn::PlistValue> QNBundle::objectForInfoDictionaryKey(const std::string& key) const {
    if (auto it = info_.find(key); it != info_.end())
        return it->second;
    return std::nullopt;
}

std::string QNBundle::localizedString(const std::string& key) const {
    if (auto it = strings_.find(key); it != strings_.end())
        return it->second;
    return key;
}

std::string QNBundle::appName() const {
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        if (auto value = objectForInfoDictionaryKey(key); value && value->isString())
            return *value->asString();
    }
    return "App";
}
