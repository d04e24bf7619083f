#pragma once

#include <memory>
#include <string>

#include "core/logging/QNLogger.h"
#include "support/FakeConfig.h"
#include "support/InMemoryKeyValueStore.h"

namespace qn::testing {

// Makes the logger's level come from a configuration word and a settings
// store of the test's own while it lives (defaults come back afterwards).
class ScopedLogLevel {
  public:
    explicit ScopedLogLevel(const std::string& word = "debug")
        : config(std::make_shared<FakeConfig>()), store(std::make_shared<InMemoryKeyValueStore>()) {
        config->logLevelValue = word;
        QNLogger::setLevelSources(config, store);
    }
    ~ScopedLogLevel() { QNLogger::setLevelSources(nullptr, nullptr); }
    ScopedLogLevel(const ScopedLogLevel&) = delete;
    ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

    std::shared_ptr<FakeConfig> config;
    std::shared_ptr<InMemoryKeyValueStore> store;
};

}  // namespace qn::testing
