/*
 * Sets up a private home, a back end and an engine for one test, and looks at the results from
 * outside the engine. Local trees are read from disk and remote trees by paged requests with the
 * user's token; both become sorted lists of the same entry type, so a test can compare them
 * directly. Changes by another device, faults and request counters go through control requests,
 * which carry no token. The engine can be replaced while the home, the server and the user stay.
 */
#include "support/scenario/SyncScenario.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "service_client/CurlTransport.h"

namespace fs = std::filesystem;

namespace qn::testing {

namespace {

// Both the size asked for and the test for the end: listAll takes a shorter page as the last, so
// the back end must be willing to give this many at once.
constexpr int64_t kListPage = 1000;

// The harness's own digest of a local file or of bytes, independent of the
// engine's.
std::string md5Of(std::istream& in) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    char buffer[1 << 16];
    // The last read usually fails for want of bytes but still delivers some, hence the gcount
    // test. For 70,000 bytes the loop hashes 65,536, then 4,464 from a failed read, and ends when
    // the next read gives 0.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        EVP_DigestUpdate(ctx, buffer, static_cast<size_t>(in.gcount()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so the byte 0x0A becomes "0a" and each byte gives two digits.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

std::string md5Of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return md5Of(in);
}

std::string lower(std::string text) {
    // Taken as unsigned char because std::tolower is undefined for negative values, which bytes of
    // UTF-8 names can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const TreeEntry& entry) {
    out << entry.path << (entry.folder ? "/" : "");
    if (!entry.folder)
        out << " (" << entry.size << " bytes, " << entry.md5 << ")";
    return out;
}

std::string md5OfBytes(const std::string& bytes) {
    std::istringstream in(bytes);
    return md5Of(in);
}

SyncScenario::SyncScenario() : SyncScenario(Options{}) {}

// The engine is built last, in the body: setup() reads the folder, the server, the user and the
// options, and the sync folder must exist by then.
SyncScenario::SyncScenario(Options options)
    : alice_(server_.createUser("alice")),
      folder_(home_.home() / "Coffer"),
      options_(std::move(options)),
      transport_(std::make_shared<CurlTransport>()) {
    fs::create_directories(folder_);
    engine_ = std::make_unique<SyncEngine>(setup());
}

// engine_ is the last member and so goes first, while the server and the home it works on still
// exist.
SyncScenario::~SyncScenario() = default;

// Starts from a copy of the options and overwrites the folders, the back end and the tokens, so
// values a test put in those fields have no effect. Each restart gets the same options again.
EngineSetup SyncScenario::setup() const {
    EngineSetup setup = options_;
    setup.syncFolder = folder_;
    setup.databaseFolder = databaseFolder();
    setup.backendURL = server_.baseUrl();
    setup.accessToken = alice_.accessToken;
    setup.refreshToken = alice_.refreshToken;
    return setup;
}

void SyncScenario::restartEngine() {
    // Emptied first: a plain assignment would build the new engine while the old one still had the
    // same database open.
    engine_.reset();
    engine_ = std::make_unique<SyncEngine>(setup());
}

QNSyncStatus SyncScenario::syncOnce() {
    return engine_->syncOnce();
}

// A folder that does not exist gives an empty tree, not an error.
std::vector<TreeEntry> treeOf(const fs::path& folder) {
    std::vector<TreeEntry> entries;
    if (!fs::exists(folder))
        return entries;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        TreeEntry entry;
        entry.path = "/" + it->path().lexically_relative(folder).generic_string();
        // A link to a folder is not walked into, so it is listed as a non-folder with size 0 and
        // no MD5. A link to a regular file gets the size and MD5 of its target.
        entry.folder = it->is_directory() && !it->is_symlink();
        if (!entry.folder && it->is_regular_file()) {
            entry.size = static_cast<int64_t>(it->file_size());
            entry.md5 = md5Of(it->path());
        }
        entries.push_back(std::move(entry));
    }
    // Directory order is unspecified; sorting lets two trees be compared with ==.
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::vector<TreeEntry> SyncScenario::localTree() const {
    return treeOf(folder_);
}

std::vector<TreeEntry> SyncScenario::remoteTree() {
    std::vector<TreeEntry> entries;
    walkRemote(std::nullopt, "", entries);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Goes depth first and passes each folder's path on as the prefix: the root's "" gives "/a", and
// "/a" gives "/a/b.txt". The root is one listing, while a project's items are joined from two
// requests.
void SyncScenario::walkRemote(const std::optional<std::string>& parentId, const std::string& prefix,
                              std::vector<TreeEntry>& out) {
    std::vector<nlohmann::json> items;
    if (!parentId) {
        items = listAll("/api/coffer?cofferType=private", "data");
    } else {
        items = listAll("/api/coffer/projects/" + *parentId + "?", "children");
        auto documents = listAll("/api/coffer/documents?parentId=" + *parentId, "data");
        items.insert(items.end(), documents.begin(), documents.end());
    }
    for (const nlohmann::json& item : items) {
        TreeEntry entry;
        // Falls back to the title for items listed without a name.
        entry.path = prefix + "/" + item.value("name", item.value("title", ""));
        entry.folder = lower(item.value("objectType", "")) == "project";
        if (!entry.folder) {
            entry.size = item.value("fileSize", int64_t{0});
            entry.md5 = lower(item.value("md5", ""));
        }
        out.push_back(entry);
        if (entry.folder)
            walkRemote(item.at("id").get<std::string>(), entry.path, out);
    }
}

std::vector<nlohmann::json> SyncScenario::listAll(const std::string& path,
                                                  const std::string& listKey) {
    std::vector<nlohmann::json> items;
    // A path ending in "?" has no query yet, so the first parameter follows at once; the other
    // paths already have one and need "&".
    const char* joiner = path.back() == '?' ? "" : "&";
    for (int64_t offset = 0;; offset += kListPage) {
        const nlohmann::json page = api(path + joiner + "offset=" + std::to_string(offset) +
                                        "&limit=" + std::to_string(kListPage));
        const nlohmann::json& list = page.at(listKey);
        items.insert(items.end(), list.begin(), list.end());
        // 2,500 items take pages of 1000, 1000 and 500. Exactly 2,000 take a third, empty page,
        // since a full page cannot tell that it is the last.
        if (static_cast<int64_t>(list.size()) < kListPage)
            return items;
    }
}

nlohmann::json SyncScenario::api(const std::string& pathAndQuery) {
    HTTPHeaders headers;
    headers.set("Authorization", "Bearer " + alice_.accessToken);
    const HttpResult result =
        transport_->perform({HTTPMethod::GET, server_.baseUrl() + pathAndQuery, headers, {}});
    // failed() is asked first, so the status is read only from an answer that arrived. The error
    // carries the answer's body, or the transport's error when there was no answer.
    if (result.failed() || !isSuccessStatus(result.response->status))
        throw std::runtime_error(
            "GET " + pathAndQuery + " failed: " +
            (result.response ? result.response->body : result.transportError.value_or("")));
    return nlohmann::json::parse(result.response->body);
}

nlohmann::json SyncScenario::control(const std::string& method, const std::string& path,
                                     const nlohmann::json& body) {
    HTTPHeaders headers;
    headers.set("Content-Type", "application/nlohmann::json");
    const HTTPMethod verb = method == "POST"     ? HTTPMethod::POST
                            : method == "PATCH"  ? HTTPMethod::PATCH
                            : method == "DELETE" ? HTTPMethod::DELETE
                                                 : HTTPMethod::GET;
    // A null body, the default, sends no body at all instead of the text "null".
    const HttpResult result = transport_->perform(
        {verb, server_.baseUrl() + path, headers,
         body.is_null() ? std::nullopt : std::optional<std::string>(body.dump())});
    if (result.failed() || !isSuccessStatus(result.response->status))
        throw std::runtime_error(
            method + " " + path + " failed: " +
            (result.response ? result.response->body : result.transportError.value_or("")));
    // An empty answer gives a null value, because parsing an empty text would throw.
    return result.response->body.empty() ? nlohmann::json()
                                         : nlohmann::json::parse(result.response->body);
}

// Without a parent the key is left out of the request, not sent as null. The returned id can serve
// as the parent of further items.
std::string SyncScenario::plantFolder(const std::string& name,
                                      const std::optional<std::string>& parentId) {
    nlohmann::json body{{"user", "alice"}, {"name", name}, {"objectType", "project"}};
    if (parentId)
        body["parentId"] = *parentId;
    return control("POST", "/control/items", body).at("id").get<std::string>();
}

std::string SyncScenario::plantFile(const std::string& name, const std::string& content,
                                    const std::optional<std::string>& parentId) {
    nlohmann::json body{{"user", "alice"}, {"name", name}, {"content", content}};
    if (parentId)
        body["parentId"] = *parentId;
    return control("POST", "/control/items", body).at("id").get<std::string>();
}

void SyncScenario::changeItem(const std::string& id, const nlohmann::json& changes) {
    control("PATCH", "/control/items/" + id, changes);
}

void SyncScenario::deleteItem(const std::string& id) {
    control("DELETE", "/control/items/" + id);
}

std::string SyncScenario::addFault(const nlohmann::json& fault) {
    return control("POST", "/control/faults", fault).at("id").get<std::string>();
}

void SyncScenario::clearFaults() {
    control("DELETE", "/control/faults");
}

int64_t SyncScenario::requestCount(const std::string& key) {
    // Copied, not bound by reference: the object that control returns is gone after this line.
    const nlohmann::json counters = control("GET", "/control/counters").at("requests");
    // A key the server has not counted yet gives 0.
    return counters.value(key, int64_t{0});
}

}  // namespace qn::testing
