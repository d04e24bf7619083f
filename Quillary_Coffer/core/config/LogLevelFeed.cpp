/*
 * Joins the bundle's word and the store's boolean in one resolver for LogLevelSource, paired with
 * a store observer that invalidates the level, until the returned handle stops the observer and
 * then puts the earlier resolver back.
 */
#include "core/config/LogLevelFeed.h"

#include "core/config/ConfigManager.h"
#include "core/config/QNBundle.h"
#include "core/config/QNSharedConfig.h"
#include "core/logging/LogLevelSource.h"

namespace {

constexpr const char* kDetailedLoggingKey = "qnDetailedLogging";

}  // namespace

qn::Subscription LogLevelFeed::bind(std::function<std::string()> word,
                                    std::shared_ptr<QNKeyValueStore> store) {
    auto changes =
        std::make_shared<qn::Subscription>(store->observeChanges([](const std::string& key) {
            // An empty key reports a change not tied to one key, so it has to invalidate as well.
            if (key.empty() || key == kDetailedLoggingKey)
                LogLevelSource::invalidate();
        }));
    auto previous = LogLevelSource::install([word = std::move(word), store] {
        // A stored value of another kind, such as the integer 1, counts as absent and leaves the
        // decision to the word.
        const auto detailed = store->objectForKey(kDetailedLoggingKey);
        return LogLevelSource::resolve(word(), detailed ? detailed->asBool() : std::nullopt);
    });
    return qn::Subscription([changes, previous = std::move(previous)]() mutable {
        changes->reset();
        LogLevelSource::install(std::move(previous));
    });
}

void LogLevelFeed::bindShared() {
    static auto* feed = new qn::Subscription(
        bind([] { return ConfigManager::logLevel(*QNBundle::main()); }, QNSharedConfig::shared()));
    (void)feed;  // kept for the process's life
}
