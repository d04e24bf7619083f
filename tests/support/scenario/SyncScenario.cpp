#include "support/scenario/SyncScenario.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "platform/Folders.h"
#include "service_client/CurlTransport.h"
#include "service_client/JWTValidator.h"
#include "service_client/QNAPIService.h"
#include "service_client/QNFileTransferManager.h"
#include "service_client/QNStorageAlerts.h"
#include "service_client/QNTemporaryDownloads.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/MainLoopPump.h"

namespace fs = std::filesystem;

namespace qn::testing {

namespace {

constexpr int64_t kListPage = 1000;

// The harness's own digest of a local file, independent of the engine's.
std::string md5Of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        EVP_DigestUpdate(ctx, buffer, static_cast<size_t>(in.gcount()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Plans nothing: the stand-in until the engine's planning is installed.
class EmptyPlanner final : public QNPlanCalculator {
  public:
    QNSyncPlan calculateSyncPlan(const std::vector<CofferDocument>&, const fs::path&,
                                 const std::vector<QNFileRecord>&) override {
        return {};
    }
};

// Retries without their waits.
class NoWaitSleeper final : public Sleeper {
  public:
    bool sleepFor(std::chrono::nanoseconds, const std::stop_token& stop) override {
        return !stop.stop_requested();
    }
};

// Trusts every refreshed token (the scenarios sign in with the back end's
// own tokens; refreshes are the session's tests' concern).
class TrustingValidator final : public AccessTokenValidating {
  public:
    void validate(const std::string&, std::function<void(bool)> completion) override {
        completion(true);
    }
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const TreeEntry& entry) {
    out << entry.path << (entry.folder ? "/" : "");
    if (!entry.folder)
        out << " (" << entry.size << " bytes, " << entry.md5 << ")";
    return out;
}

void PlannerProbe::setInner(std::shared_ptr<QNPlanCalculator> inner) {
    std::lock_guard lock(mutex_);
    inner_ = std::move(inner);
}

QNSyncPlan PlannerProbe::calculateSyncPlan(const std::vector<CofferDocument>& remoteDocuments,
                                           const fs::path& syncFolder,
                                           const std::vector<QNFileRecord>& records) {
    std::shared_ptr<QNPlanCalculator> inner;
    {
        std::lock_guard lock(mutex_);
        inner = inner_;
    }
    QNSyncPlan plan = inner->calculateSyncPlan(remoteDocuments, syncFolder, records);
    std::vector<std::string> paths;
    paths.reserve(remoteDocuments.size());
    for (const auto& doc : remoteDocuments)
        paths.push_back(doc.fullPath.value_or(""));
    std::lock_guard lock(mutex_);
    lastRemotePaths_ = std::move(paths);
    lastPlan_ = plan;
    return plan;
}

std::optional<std::vector<std::string>> PlannerProbe::lastRemotePaths() const {
    std::lock_guard lock(mutex_);
    return lastRemotePaths_;
}

std::optional<QNSyncPlan> PlannerProbe::lastPlan() const {
    std::lock_guard lock(mutex_);
    return lastPlan_;
}

// The service client's surroundings, kept apart from the test's view.
struct SyncScenario::Engine {
    NotificationCenter center;
    QNStorageAlerts alerts{nullptr, center};
    QNTemporaryDownloads temporary{[] { return qn::folders::temp(); }};
    std::shared_ptr<QNFileTransferManager> transfers =
        std::make_shared<QNFileTransferManager>(nullptr, temporary);
    QNBandwidthThrottler throttler;
};

SyncScenario::SyncScenario() : SyncScenario(Options{}) {}

SyncScenario::SyncScenario(Options options)
    : alice_(server_.createUser("alice")),
      folder_(home_.home() / "Coffer"),
      config_(std::make_shared<FakeConfig>(folder_.string())),
      tokens_(std::make_shared<FakeTokenManager>()),
      transport_(std::make_shared<CurlTransport>()),
      engine_(std::make_unique<Engine>()),
      signedIn_(std::make_shared<qn::Published<bool>>(true)),
      operations_(std::make_shared<RecordingSyncOperations>()),
      planner_(std::make_shared<PlannerProbe>()) {
    fs::create_directories(folder_);
    config_->backendURLValue = server_.baseUrl();
    config_->oidcDiscoveryURLValue = server_.discoveryUrl();
    config_->oidcIssuerValue = server_.issuer();
    config_->oidcAudienceValue = server_.audience();
    tokens_->set(alice_.accessToken, alice_.refreshToken,
                 qn::Clock::system()->now() + std::chrono::hours(1));

    QNAPIServiceDependencies service;
    service.tokenManager = tokens_;
    service.configManager = config_;
    service.tokenValidator = std::make_shared<TrustingValidator>();
    service.transport = transport_;
    service.notificationCenter = &engine_->center;
    service.fileTransferManager = engine_->transfers;
    service.storageAlerts = &engine_->alerts;
    if (!options.realWaits)
        service.sleeper = std::make_shared<NoWaitSleeper>();
    api_ = std::make_shared<QNAPIService>(std::move(service));

    db_ = std::make_shared<QNDatabaseManager>(home_.dataHome() / "QNCofferSync");
    settings_ = std::make_shared<QNSettingsManager>(std::make_shared<InMemoryKeyValueStore>(),
                                                    config_, engine_->throttler);
    settings_->setSyncMode(options.mode);
    settings_->setDeleteServerCopy(options.deleteServerCopy);

    QNSyncManagerDependencies deps(
        QNSyncConstants(3, 3, 50, 100, 1.0, 2'000'000'000, 3'000'000'000));
    deps.apiService = api_;
    deps.isAuthenticated = signedIn_;
    deps.dbManager = db_;
    deps.journalManager = db_->journalManager();
    deps.settingsManager = settings_;
    deps.fileManager = QNFileManager::defaultManager();
    deps.notificationCenter = &engine_->center;
    if (!options.realWaits)
        deps.sleeper = [](std::chrono::nanoseconds, const std::stop_token&) { return true; };
    auto plannerFactory = std::move(options.planner);
    deps.planner = [probe = planner_, settings = settings_,
                    plannerFactory](const QNSyncContext& context) {
        probe->setInner(plannerFactory ? plannerFactory(context, settings)
                                       : std::make_shared<EmptyPlanner>());
        return probe;
    };
    deps.transferOperations = [this](QNSyncManagerView&) { return operations_; };
    deps.structureOperations = [this](QNSyncManagerView&) { return operations_; };
    deps.renamePass = [this](QNSyncManagerView&) { return operations_; };
    if (options.customise)
        options.customise(deps);
    manager_ = QNSyncManager::create(std::move(deps));
}

SyncScenario::~SyncScenario() {
    operations_->openGate();
    // Cycles still running hold the manager: let them end before their
    // collaborators go.
    if (manager_)
        pumpMainQueueUntil([this] { return manager_.use_count() <= 1; });
    manager_.reset();
    api_.reset();
}

QNSyncStatus SyncScenario::syncOnce() {
    if (!runOffMainQueue([this] { manager_->performSync(); }, std::chrono::minutes(5)))
        throw std::runtime_error("the sync cycle did not end within 5 minutes");
    return manager_->syncStatus();
}

std::vector<TreeEntry> SyncScenario::localTree() const {
    std::vector<TreeEntry> entries;
    for (auto it = fs::recursive_directory_iterator(folder_);
         it != fs::recursive_directory_iterator(); ++it) {
        TreeEntry entry;
        entry.path = "/" + it->path().lexically_relative(folder_).generic_string();
        entry.folder = it->is_directory() && !it->is_symlink();
        if (!entry.folder && it->is_regular_file()) {
            entry.size = static_cast<int64_t>(it->file_size());
            entry.md5 = md5Of(it->path());
        }
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::vector<TreeEntry> SyncScenario::remoteTree() {
    std::vector<TreeEntry> entries;
    walkRemote(std::nullopt, "", entries);
    std::sort(entries.begin(), entries.end());
    return entries;
}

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
    const char* joiner = path.back() == '?' ? "" : "&";
    for (int64_t offset = 0;; offset += kListPage) {
        const nlohmann::json page = api(path + joiner + "offset=" + std::to_string(offset) +
                                        "&limit=" + std::to_string(kListPage));
        const nlohmann::json& list = page.at(listKey);
        items.insert(items.end(), list.begin(), list.end());
        if (static_cast<int64_t>(list.size()) < kListPage)
            return items;
    }
}

nlohmann::json SyncScenario::api(const std::string& pathAndQuery) {
    HTTPHeaders headers;
    headers.set("Authorization", "Bearer " + alice_.accessToken);
    const HttpResult result =
        transport_->perform({HTTPMethod::GET, server_.baseUrl() + pathAndQuery, headers, {}});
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
    const HttpResult result = transport_->perform(
        {verb, server_.baseUrl() + path, headers,
         body.is_null() ? std::nullopt : std::optional<std::string>(body.dump())});
    if (result.failed() || !isSuccessStatus(result.response->status))
        throw std::runtime_error(
            method + " " + path + " failed: " +
            (result.response ? result.response->body : result.transportError.value_or("")));
    return result.response->body.empty() ? nlohmann::json()
                                         : nlohmann::json::parse(result.response->body);
}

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
    const nlohmann::json counters = control("GET", "/control/counters").at("requests");
    return counters.value(key, int64_t{0});
}

}  // namespace qn::testing
