#include "core/logging/QNLogger.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "core/config/ConfigManager.h"
#include "core/config/QNBundle.h"
#include "core/config/QNSharedConfig.h"
#include "core/logging/FileLogger.h"

namespace {

struct Sources {
    std::mutex mutex;
    std::shared_ptr<LogSink> sink;
    std::shared_ptr<const ConfigManagerProtocol> config;
    std::shared_ptr<QNKeyValueStore> store;
};

Sources& sources() {
    static auto* value = new Sources();  // never destroyed: threads may log during exit
    return *value;
}

}  // namespace

LogLevel QNLogger::levelFromWord(std::string_view word) {
    std::string lower(word);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "debug")
        return LogLevel::debug;
    if (lower == "warning")
        return LogLevel::warning;
    if (lower == "error")
        return LogLevel::error;
    if (lower == "critical")
        return LogLevel::critical;
    return LogLevel::info;
}

LogLevel QNLogger::currentLevel() {
    std::shared_ptr<const ConfigManagerProtocol> config;
    std::shared_ptr<QNKeyValueStore> store;
    {
        auto& s = sources();
        std::lock_guard lock(s.mutex);
        config = s.config;
        store = s.store;
    }
    const LogLevel configured =
        levelFromWord(config ? config->logLevel() : ConfigManager::logLevel(*QNBundle::main()));
    const auto detailed =
        (store ? *store : static_cast<QNKeyValueStore&>(*QNSharedConfig::shared()))
            .objectForKey("qnDetailedLogging");
    if (detailed && detailed->isBool())
        return *detailed->asBool() ? LogLevel::debug : LogLevel::info;
    return configured;
}

std::shared_ptr<LogSink> QNLogger::setSink(std::shared_ptr<LogSink> sink) {
    auto& s = sources();
    std::lock_guard lock(s.mutex);
    return std::exchange(s.sink, std::move(sink));
}

void QNLogger::setLevelSources(std::shared_ptr<const ConfigManagerProtocol> config,
                               std::shared_ptr<QNKeyValueStore> store) {
    auto& s = sources();
    std::lock_guard lock(s.mutex);
    s.config = std::move(config);
    s.store = std::move(store);
}

void QNLogger::write(LogLevel level, const std::string& line) {
    std::shared_ptr<LogSink> sink;
    {
        auto& s = sources();
        std::lock_guard lock(s.mutex);
        sink = s.sink;
    }
    if (sink) {
        sink->write(line, level);
    } else {
        FileLogger::shared().write(line, level);
    }
}
