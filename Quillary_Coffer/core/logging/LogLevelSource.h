#pragma once

#include <functional>
#include <optional>
#include <string_view>

// Five ordered levels; lower is more verbose. `critical` exists only as a
// threshold: no call writes a critical line.
enum class LogLevel { debug = 0, info = 1, warning = 2, error = 3, critical = 4 };

// The level the logger filters by, kept in memory so that a call below it
// costs one atomic read. Logging knows nothing of where the level comes from:
// whoever knows (the configuration) installs a resolver that works it out,
// and says when its inputs changed with invalidate(); the first level read
// after that calls the resolver again, on the reading thread. Until a
// resolver is installed, and after it is removed, the level is info.
//
// Thread safety: every member may be called from any thread. A resolver may
// run on several threads at once and must not throw; a line it logs itself
// is judged by the level it is replacing.
class LogLevelSource {
  public:
    using Resolver = std::function<LogLevel()>;

    static LogLevel current() noexcept;

    // Installs `resolver` (null: none, the level is info) and returns the one
    // it replaces. The next read resolves afresh.
    static Resolver install(Resolver resolver);

    // The resolver's inputs changed: the next read resolves afresh. A
    // resolution already running when this is called does not count.
    static void invalidate() noexcept;

    // The rule on which level applies: the configured word (any letter case;
    // an unknown word gives info), unless the detailed-logging switch is set,
    // which alone decides: true gives debug, false gives info.
    static LogLevel resolve(std::string_view configuredWord, std::optional<bool> detailedLogging);
    // The level named by a "LogLevel" word; info for any other word.
    static LogLevel levelFromWord(std::string_view word);
};
