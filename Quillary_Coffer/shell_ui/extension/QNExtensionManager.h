#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/config/QNSettingsEnums.h"
#include "platform/Published.h"

class QNKeyValueStore;

// Where the file-manager integration lives.
struct QNExtensionPaths {
    // The file manager's extension module, as `make install-extension` puts it
    // (Nautilus loads extensions only from its system folder).
    std::filesystem::path module;
    // The per-user activation file through which the bus starts the agent
    // for a request of the extension.
    std::filesystem::path activationFile;
    // The agent's own executable, which the activation file starts.
    std::filesystem::path executable;

    // The installed module, $XDG_DATA_HOME/dbus-1/services/com.qnsyncapp.agent.service
    // and /proc/self/exe.
    static QNExtensionPaths standard();
};

// Keeps the file-manager extension usable without asking the user: checks
// that its module is installed and, on the first launch, after an update or
// when it is not active, writes the activation file that lets the extension
// start the agent. The file manager is never stopped or restarted: it shows
// the extension's items from its next start.
//
// `pluginStatus` starts notFound and changes on the main queue.
// Thread safety: the operations may run on any thread but must not overlap
// (the start-up task runs them one after another on one worker).
class QNExtensionManager {
  public:
    static constexpr const char* initializedKey = "qnPluginInitialized";
    static constexpr const char* lastVersionKey = "qnLastAppVersion";
    static constexpr const char* missingMessage =
        "Plugin not found. Please reinstall the application.";

    explicit QNExtensionManager(QNExtensionPaths paths);

    qn::Published<PluginStatus> pluginStatus{PluginStatus::notFound()};

    // active when the module is installed, notFound otherwise; returns it.
    PluginStatus checkPluginStatus();
    // Writes the activation file, then checks; true when active.
    bool enablePlugin();
    // A repair chosen by the last status; true when active afterwards.
    bool fixPlugin();
    // The file manager is left running; this checks again.
    bool restartFinder();
    // There is no settings page for extensions on this desktop: logged only.
    void openSystemSettingsForExtensions();

    // The start-up decision: enable on the first launch or after a change of
    // `versionText`, else repair when not active. An extension that is not
    // installed is information, not a fault: it is said at info level and
    // left as notFound (nothing here can install it). Reads and writes
    // "qnPluginInitialized" and "qnLastAppVersion" in `defaults`.
    void runStartupTask(QNKeyValueStore& defaults, const std::string& versionText);

    // The bundle's "CFBundleShortVersionString" (else "0.0.0"), a point and
    // "CFBundleVersion" (else "0").
    static std::string versionText(const std::optional<std::string>& shortVersion,
                                   const std::optional<std::string>& build);

    // The activation file's text for `executable`.
    static std::string activationFileText(const std::filesystem::path& executable);

  private:
    void publish(PluginStatus status);

    QNExtensionPaths paths_;
    PluginStatus last_ = PluginStatus::notFound();
};
