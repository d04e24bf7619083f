#pragma once

#include <memory>
#include <string>

#include "core/config/LogLevelFeed.h"
#include "core/logging/LogLevelSource.h"
#include "support/FakeConfig.h"
#include "support/InMemoryKeyValueStore.h"

namespace qn::testing {

// Makes the logger's level come from a configuration word and a settings
// store of the test's own while it lives (the level in effect before comes
// back afterwards).
class ScopedLogLevel {
  public:
    explicit ScopedLogLevel(const std::string& word = "debug")
        : config(std::make_shared<FakeConfig>()), store(std::make_shared<InMemoryKeyValueStore>()) {
        config->logLevelValue = word;
        binding_ = LogLevelFeed::bind([config = config] { return config->logLevel(); }, store);
    }
    ScopedLogLevel(const ScopedLogLevel&) = delete;
    ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

    // The bundle's word is fixed for a process; a test that changes it
    // stands for a new bundle, which the next line then sees.
    void setWord(const std::string& word) {
        config->logLevelValue = word;
        LogLevelSource::invalidate();
    }

    std::shared_ptr<FakeConfig> config;
    std::shared_ptr<InMemoryKeyValueStore> store;

  private:
    qn::Subscription binding_;
};

}  // namespace qn::testing
