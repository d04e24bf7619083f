#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/config/QNPropertyListStore.h"

// The agent's shared configuration: user settings and a little shared state
// in "shared-config.plist", in the agent's own folder of the user's data
// folder ($XDG_DATA_HOME/com.quillary.quillary.sync). Behaviour, errors and
// thread safety are those of QNPropertyListStore; the folder and the file are
// created by the first change, never by a read.
class QNSharedConfig final : public QNPropertyListStore {
  public:
    static constexpr const char* fileName = "shared-config.plist";
    static constexpr const char* bundleIdentifier = "com.quillary.quillary.sync";

    // The process-wide store; created on first use (it touches no file then),
    // never destroyed.
    static const std::shared_ptr<QNSharedConfig>& shared();

    // A store whose file lies in `containerURL`; absent: reads are empty and
    // changes are dropped.
    explicit QNSharedConfig(std::optional<std::filesystem::path> containerURL);

    const std::optional<std::filesystem::path>& containerURL() const { return containerURL_; }

  private:
    std::optional<std::filesystem::path> containerURL_;
};

// The application defaults: the agent's own preferences that are not shared
// settings, in "defaults.plist" of $XDG_CONFIG_HOME/com.quillary.quillary.sync.
// Same behaviour as the shared configuration: a missing key reads as absent
// (false for boolForKey), and setting an absent value removes the key.
class QNUserDefaults final : public QNPropertyListStore {
  public:
    static constexpr const char* fileName = "defaults.plist";

    // The process-wide store; created on first use, never destroyed.
    static const std::shared_ptr<QNUserDefaults>& standard();

    explicit QNUserDefaults(const std::filesystem::path& folder);
};
