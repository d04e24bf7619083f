/*
 * Keeps the observable settings and their stored values in step. Construction reads the store into
 * one Loaded snapshot, initializes the properties and the throttler from it, and then subscribes a
 * handler to each property; from then on an assignment reaches the store through that handler, not
 * through the setter. The launch flags, the agreement's values and the last sync date have no
 * property and go straight to the store. Sync folder and interval come from the configuration
 * manager. The theme applier is shared by the whole process and is called on the main queue.
 */
#include "core/config/QNSettingsManager.h"

#include <sys/stat.h>

#include <charconv>
#include <mutex>

#include "core/config/ConfigManager.h"
#include "core/config/QNSharedConfig.h"
#include "core/logging/QNLogger.h"
#include "platform/MainQueue.h"

namespace {

// These names are the stored form: after renaming one, values already saved under the old name are
// no longer found and the setting loads its default.
constexpr const char* kDeleteServerCopy = "deleteServerCopy";
constexpr const char* kSyncMode = "qnSyncMode";
constexpr const char* kDetailedLogging = "qnDetailedLogging";
constexpr const char* kBandwidthLimit = "qnBandwidthLimitBytesPerSecond";
constexpr const char* kConflictPolicy = "qnConflictPolicy";
constexpr const char* kThemeMode = "qnThemeMode";
constexpr const char* kHasLaunchedBefore = "qnHasLaunchedBefore";
constexpr const char* kNeedsReconciliation = "qnNeedsReconciliation";
constexpr const char* kEulaAccepted = "qnEulaAccepted";
constexpr const char* kLastEulaInstallID = "qnLastEulaInstallID";
constexpr const char* kLastSyncDate = "qnLastSyncDate";

// The mutex guards the function object, which one thread may replace while the main queue copies
// it.
struct ThemeApplier {
    std::mutex mutex;
    std::function<void(QNThemeMode)> apply;
};

ThemeApplier& themeApplier() {
    // Allocated once and never destroyed, so a theme task that runs during process exit still
    // finds a live mutex.
    static auto* applier = new ThemeApplier();
    return *applier;
}

std::shared_ptr<QNKeyValueStore> orSharedConfig(std::shared_ptr<QNKeyValueStore> store) {
    return store ? std::move(store) : QNSharedConfig::shared();
}

}  // namespace

const std::shared_ptr<QNSettingsManager>& QNSettingsManager::shared() {
    static const auto* instance = new std::shared_ptr<QNSettingsManager>(
        std::make_shared<QNSettingsManager>(nullptr, ConfigManager::shared()));
    return *instance;
}

// The store is resolved twice, once to keep and once to load from. The parameter is copied both
// times, not moved, because the order in which the arguments are evaluated is unspecified and a
// move could leave the other call with an empty pointer.
QNSettingsManager::QNSettingsManager(std::shared_ptr<QNKeyValueStore> keyValueStore,
                                     std::shared_ptr<ConfigManagerProtocol> configManager,
                                     QNBandwidthThrottler& throttler)
    : QNSettingsManager(orSharedConfig(keyValueStore), std::move(configManager), throttler,
                        load(*orSharedConfig(keyValueStore))) {}

QNSettingsManager::QNSettingsManager(std::shared_ptr<QNKeyValueStore> store,
                                     std::shared_ptr<ConfigManagerProtocol> configManager,
                                     QNBandwidthThrottler& throttler, const Loaded& loaded)
    : defaults_(std::move(store)),
      configManager_(std::move(configManager)),
      throttler_(throttler),
      deleteServerCopy_(loaded.deleteServerCopy),
      syncMode_(loaded.syncMode),
      detailedLogging_(loaded.detailedLogging),
      bandwidthLimit_(loaded.bandwidthLimit),
      conflictPolicy_(loaded.conflictPolicy),
      themeMode_(loaded.themeMode) {
    // The properties start from the snapshot without a set(), so the bandwidth handler has not run
    // and the throttler must be given the loaded limit here.
    throttler_.setBytesPerSecond(loaded.bandwidthLimit);
    installHandlers();
    if (defaults_->boolForKey(kHasLaunchedBefore))
        return;
    // Once this flag is stored, later constructions return above and leave the user's choices
    // alone. Settings not written here need no entry, since load() gives their defaults for absent
    // keys.
    defaults_->set(true, kHasLaunchedBefore);
    defaults_->set(qn::PlistValue(std::string(qn::rawValue(QNSyncMode::cloudOnly))), kSyncMode);
    defaults_->set(false, kDeleteServerCopy);
    defaults_->set(true, kNeedsReconciliation);
    QNLogger::info("Performing first-launch setup of settings.");
}

QNSettingsManager::Loaded QNSettingsManager::load(QNKeyValueStore& store) {
    Loaded loaded;
    loaded.deleteServerCopy = store.boolForKey(kDeleteServerCopy);
    // An absent value compares unequal, so a missing key and any other text, even "Bidirectional"
    // with a capital, both keep cloud-only.
    if (store.stringForKey(kSyncMode) == qn::rawValue(QNSyncMode::bidirectional))
        loaded.syncMode = QNSyncMode::bidirectional;
    if (auto value = store.objectForKey(kDetailedLogging); value && value->isBool())
        loaded.detailedLogging = *value->asBool();
    // Two fallbacks apply: a missing or non-text value keeps the default in Loaded, and an unknown
    // text is replaced by keepNewest.
    if (auto text = store.stringForKey(kConflictPolicy))
        loaded.conflictPolicy =
            qn::fromRawValue<QNConflictPolicy>(*text).value_or(QNConflictPolicy::keepNewest);
    if (auto text = store.stringForKey(kThemeMode))
        loaded.themeMode = qn::fromRawValue<QNThemeMode>(*text).value_or(QNThemeMode::system);
    if (auto value = store.objectForKey(kBandwidthLimit); value && value->isInteger())
        loaded.bandwidthLimit = *value->asInteger();
    return loaded;
}

void QNSettingsManager::storeRaw(std::string_view raw, const char* key) {
    defaults_->set(qn::PlistValue(std::string(raw)), key);
}

// The handlers capture this. Their subscriptions sit in handlers_, the last member declared, so
// they are destroyed before the properties and the store pointer the handlers use.
void QNSettingsManager::installHandlers() {
    handlers_.push_back(deleteServerCopy_.subscribe(
        [this](const bool& on) { defaults_->set(on, kDeleteServerCopy); }, false));
    handlers_.push_back(syncMode_.subscribe(
        [this](const QNSyncMode& mode) {
            storeRaw(qn::rawValue(mode), kSyncMode);
            QNLogger::info([&] {
                return std::string("Sync Mode changed to: ") +
                       (mode == QNSyncMode::bidirectional ? "Bidirectional" : "Cloud-Only");
            });
        },
        false));
    handlers_.push_back(detailedLogging_.subscribe(
        [this](const bool& on) { defaults_->set(on, kDetailedLogging); }, false));
    handlers_.push_back(bandwidthLimit_.subscribe(
        [this](const int64_t& limit) {
            defaults_->set(qn::PlistValue(limit), kBandwidthLimit);
            // Passes the new limit on at once, so a change takes effect without a restart.
            throttler_.setBytesPerSecond(limit);
        },
        false));
    handlers_.push_back(conflictPolicy_.subscribe(
        [this](const QNConflictPolicy& policy) {
            storeRaw(qn::rawValue(policy), kConflictPolicy);
            QNLogger::info([&] { return "Conflict policy changed to: " + displayName(policy); });
        },
        false));
    handlers_.push_back(themeMode_.subscribe(
        [this](const QNThemeMode& mode) {
            storeRaw(qn::rawValue(mode), kThemeMode);
            // applyTheme() reads the property, not this handler's argument, so it relies on the
            // value being published before handlers run.
            applyTheme();
        },
        false));
}

// Asks the store each time, so unlike the properties this sees changes made to the store
// elsewhere.
bool QNSettingsManager::needsReconciliation() const {
    return defaults_->boolForKey(kNeedsReconciliation);
}

void QNSettingsManager::setNeedsReconciliation(bool needed) {
    defaults_->set(needed, kNeedsReconciliation);
}

void QNSettingsManager::setEulaAccepted(bool accepted) {
    defaults_->set(accepted, kEulaAccepted);
}

std::optional<std::string> QNSettingsManager::lastEulaInstallID() const {
    return defaults_->stringForKey(kLastEulaInstallID);
}

void QNSettingsManager::setLastEulaInstallID(const std::optional<std::string>& id) {
    // Both branches need the same optional type; the absent one makes the store remove the key.
    defaults_->set(id ? std::optional<qn::PlistValue>(*id) : std::nullopt, kLastEulaInstallID);
}

std::optional<qn::TimePoint> QNSettingsManager::lastSyncDate() const {
    const auto value = defaults_->objectForKey(kLastSyncDate);
    return value ? value->asDate() : std::nullopt;
}

void QNSettingsManager::setLastSyncDate(const std::optional<qn::TimePoint>& date) {
    defaults_->set(date ? std::optional<qn::PlistValue>(*date) : std::nullopt, kLastSyncDate);
}

std::filesystem::path QNSettingsManager::syncFolder() const {
    return configManager_->syncFolderPath();
}

double QNSettingsManager::syncInterval() const {
    return configManager_->syncInterval();
}

void QNSettingsManager::reset() {
    defaults_->removeObject(kLastSyncDate);
    // The setters are used instead of direct store writes so that the properties, the throttler
    // and the theme follow too.
    setSyncMode(QNSyncMode::cloudOnly);
    setDeleteServerCopy(false);
    setDetailedLogging(false);
    defaults_->set(false, kNeedsReconciliation);
    setBandwidthLimitBytesPerSecond(0);
    setConflictPolicy(QNConflictPolicy::keepNewest);
    setThemeMode(QNThemeMode::system);
    defaults_->removeObject(kEulaAccepted);
    defaults_->removeObject(kLastEulaInstallID);
    // Keeps the next construction from running the first-launch setup, which would turn the
    // reconciliation flag back on.
    defaults_->set(true, kHasLaunchedBefore);
    QNLogger::info("Settings have been reset to defaults.");
}

void QNSettingsManager::applyTheme() {
    // The mode is copied when the task is posted and this is not captured, so the task may outlive
    // the manager.
    qn::MainQueue::post([mode = themeMode()] {
        std::function<void(QNThemeMode)> apply;
        {
            auto& applier = themeApplier();
            std::lock_guard lock(applier.mutex);
            apply = applier.apply;
        }
        // Called after the lock is released, so an applier may itself call setThemeApplier()
        // without deadlocking on the mutex.
        if (apply)
            apply(mode);
    });
}

void QNSettingsManager::setThemeApplier(std::function<void(QNThemeMode)> applier) {
    auto& holder = themeApplier();
    std::lock_guard lock(holder.mutex);
    holder.apply = std::move(applier);
}

std::optional<std::string> QNSettingsManager::currentInstallID() {
    // On Linux this is a symbolic link to the running program; stat() follows it, so the time is
    // that of the executable and not of the link.
    return installID("/proc/self/exe");
}

std::optional<std::string> QNSettingsManager::installID(const std::filesystem::path& executable) {
    struct stat st {};
    if (::stat(executable.c_str(), &st) != 0)
        return std::nullopt;
    // Half a second past 1700000000 becomes 1700000000.5. A double of that size has steps of about
    // 0.24 microseconds, so times closer together than that can give the same identifier.
    const double seconds =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    char buffer[64];
    // to_chars ignores the locale, so the separator is always a dot, and without a precision it
    // writes the shortest text that reads back as the same double. It adds no terminating null,
    // hence the string built from the range below.
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    if (ec != std::errc())
        return std::nullopt;
    std::string text(buffer, end);
    // Whole seconds come out without a fraction: 2 is written as "2" and becomes "2.0".
    if (text.find('.') == std::string::npos)
        text += ".0";
    return text;
}
