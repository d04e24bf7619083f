#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/config/QNKeyValueStore.h"
#include "platform/Published.h"

// Fills the logger's level (LogLevelSource) from the configuration: the
// bundle's "LogLevel" word, unless the settings store holds a boolean
// "qnDetailedLogging", which alone decides. The level is worked out again at
// the first logging call after the store reports a change of that key (or a
// change of its file by another writer), so a switch of detailed logging
// reaches the very next line while calls below the level never read the store.
//
// Thread safety: bind() and the handle it returns may be used from any
// thread. One feed is in effect at a time: the last one bound.
class LogLevelFeed {
  public:
    // Feeds the level from `word` (the bundle's word, read at each
    // resolution) and `store` until the handle ends, which puts back the
    // resolver that was in effect before.
    [[nodiscard]] static qn::Subscription bind(std::function<std::string()> word,
                                               std::shared_ptr<QNKeyValueStore> store);

    // The agent's feed, for the whole process: the main bundle's word (read
    // without touching the secret store) and QNSharedConfig::shared().
    static void bindShared();
};
