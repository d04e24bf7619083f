#include "core/logging/LogLevelSource.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace {

// One word holds the level (bits 0-2), whether it must be resolved again
// (bit 3) and a generation counted up by every invalidation (the rest), so
// that a resolution that raced with an invalidation cannot mark its stale
// result fresh.
constexpr uint64_t kLevelMask = 0x7;
constexpr uint64_t kStale = 0x8;
constexpr int kGenerationShift = 4;

std::atomic<uint64_t> state{static_cast<uint64_t>(LogLevel::info)};

struct ResolverSlot {
    std::mutex mutex;
    std::shared_ptr<const LogLevelSource::Resolver> resolver;
};

ResolverSlot& slot() {
    static auto* value = new ResolverSlot();  // never destroyed: threads may log during exit
    return *value;
}

thread_local bool resolving = false;

LogLevel levelOf(uint64_t word) {
    return static_cast<LogLevel>(word & kLevelMask);
}

LogLevel resolveAfresh(uint64_t seen) {
    if (resolving)
        return levelOf(seen);
    std::shared_ptr<const LogLevelSource::Resolver> resolver;
    {
        auto& s = slot();
        std::lock_guard lock(s.mutex);
        resolver = s.resolver;
    }
    LogLevel level = LogLevel::info;
    if (resolver) {
        resolving = true;
        try {
            level = (*resolver)();
        } catch (...) {
            level = levelOf(seen);  // a broken resolver keeps the level as it was
        }
        resolving = false;
    }
    const uint64_t fresh = (seen & ~(kLevelMask | kStale)) | static_cast<uint64_t>(level);
    // Fails when an invalidation came in meanwhile: the word stays stale.
    state.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel);
    return level;
}

}  // namespace

LogLevel LogLevelSource::current() noexcept {
    const uint64_t word = state.load(std::memory_order_acquire);
    if ((word & kStale) == 0)
        return levelOf(word);
    return resolveAfresh(word);
}

LogLevelSource::Resolver LogLevelSource::install(Resolver resolver) {
    std::shared_ptr<const Resolver> previous;
    {
        auto& s = slot();
        std::lock_guard lock(s.mutex);
        previous = std::exchange(
            s.resolver, resolver ? std::make_shared<const Resolver>(std::move(resolver)) : nullptr);
    }
    invalidate();
    return previous ? *previous : Resolver();
}

void LogLevelSource::invalidate() noexcept {
    uint64_t word = state.load(std::memory_order_relaxed);
    uint64_t next;
    do {
        next =
            (((word >> kGenerationShift) + 1) << kGenerationShift) | kStale | (word & kLevelMask);
    } while (!state.compare_exchange_weak(word, next, std::memory_order_acq_rel));
}

LogLevel LogLevelSource::levelFromWord(std::string_view word) {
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

LogLevel LogLevelSource::resolve(std::string_view configuredWord,
                                 std::optional<bool> detailedLogging) {
    if (detailedLogging)
        return *detailedLogging ? LogLevel::debug : LogLevel::info;
    return levelFromWord(configuredWord);
}
