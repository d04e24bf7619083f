/*
 * Finds out whether the file manager's extension module is on disk, and writes the activation file
 * through which the session bus can start the agent. The start-up task checks the module first and
 * goes on to enablePlugin() on a first start or after a version change. Results pass through
 * publish(), which keeps the latest in last_ for the decisions made here and hands it to
 * pluginStatus for observers. A flag and the last version, both kept in the key-value store, carry
 * the state from one start to the next.
 */
#include "shell_ui/extension/QNExtensionManager.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/config/QNKeyValueStore.h"
#include "core/logging/QNLogger.h"
#include "platform/FileIO.h"

#ifndef QN_NAUTILUS_EXTENSION_DIR
#define QN_NAUTILUS_EXTENSION_DIR "/usr/lib/x86_64-linux-gnu/nautilus/extensions-4"
#endif

namespace fs = std::filesystem;

QNExtensionPaths QNExtensionPaths::standard() {
    std::error_code error;
    // The link names the running binary. If it cannot be read, the error is dropped and the path
    // stays empty, which enablePlugin() tests for.
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    // g_get_user_data_dir() follows XDG_DATA_HOME, so the activation file lies in the user's own
    // data folder and writing it needs no administrator rights.
    return {fs::path(QN_NAUTILUS_EXTENSION_DIR) / "libquillary-coffer-sync.so",
            fs::path(g_get_user_data_dir()) / "dbus-1/services/com.qnsyncapp.agent.service",
            executable};
}

QNExtensionManager::QNExtensionManager(QNExtensionPaths paths) : paths_(std::move(paths)) {}

void QNExtensionManager::publish(PluginStatus status) {
    // Stored before the move below empties `status`, and before observers can run, so one that
    // calls back into the manager finds the new value.
    last_ = status;
    pluginStatus.set(std::move(status));
}

PluginStatus QNExtensionManager::checkPluginStatus() {
    QNLogger::info("Checking the file-manager extension...");
    std::error_code error;
    // The file's presence is the whole test: whether the file manager has loaded the module is not
    // looked at. A path that cannot be examined counts as not found.
    if (fs::exists(paths_.module, error)) {
        publish(PluginStatus::active());
        QNLogger::info(" The file-manager extension is installed");
    } else {
        // The extension is a deliverable of its own (`make install-extension`):
        // without it the agent runs as well, only the file manager has no items.
        publish(PluginStatus::notFound());
        QNLogger::info("File-manager extension not found at path: " + paths_.module.string() +
                       " (the file-manager extension is not installed)");
    }
    return last_;
}

// For /opt/agent the last line reads Exec=/opt/agent. The bus runs that command when a message for
// the given name arrives and nobody owns the name.
std::string QNExtensionManager::activationFileText(const fs::path& executable) {
    return "[D-BUS Service]\nName=com.qnsyncapp.agent\nExec=" + executable.string() + "\n";
}

namespace {

// Writes `text` to a temporary file beside `file` and renames it over, so
// the bus never reads half a file.
std::optional<std::string> writeReplacing(const fs::path& file, const std::string& text) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error)
        return error.message();
    // mkostemp() replaces the six X in place, so the string must be writable. Staying in the
    // target's folder keeps the rename within one file system, where it is atomic.
    std::string temporary = file.string() + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    // The descriptor is closed whether or not the write succeeded, and a write error takes
    // precedence over one from close().
    const int failure = qn::writeAll(fd, text.data(), text.size());
    const int closed = ::close(fd) == 0 ? 0 : errno;
    const int outcome = failure ? failure : closed;
    // mkostemp() creates the file readable by its owner only. The mode is widened before the
    // rename, so the file never stands under its final name with the narrower one.
    if (outcome == 0 && ::fchmodat(AT_FDCWD, temporary.c_str(), 0644, 0) == 0 &&
        ::rename(temporary.c_str(), file.c_str()) == 0) {
        return std::nullopt;
    }
    // An outcome of 0 here means that fchmodat() or rename() failed and errno is theirs; the text
    // is taken before unlink() can change it.
    const std::string reason = std::strerror(outcome ? outcome : errno);
    ::unlink(temporary.c_str());
    return reason;
}

}  // namespace

bool QNExtensionManager::enablePlugin() {
    QNLogger::info(
        "Writing the session bus's activation file, so the file manager can start the agent...");
    if (paths_.executable.empty()) {
        QNLogger::error(
            " Failed to enable the file-manager extension: the agent's executable is unknown");
        openSystemSettingsForExtensions();
        return false;
    }
    if (auto failure =
            writeReplacing(paths_.activationFile, activationFileText(paths_.executable))) {
        QNLogger::error(" Failed to enable the file-manager extension: " + *failure);
        openSystemSettingsForExtensions();
        return false;
    }
    QNLogger::info(
        " File-manager extension enabled: the file manager can start the agent through " +
        paths_.activationFile.string());
    QNLogger::info("The file manager shows the agent's items from its next start.");
    // The activation file is written even when the module is missing. The result is then false and
    // last_ is notFound, which runStartupTask() tells apart from a failed write.
    return checkPluginStatus().kind() == PluginStatusCase::active;
}

bool QNExtensionManager::fixPlugin() {
    QNLogger::info("Repairing the file-manager extension...");
    // Decides on the last published status without looking at the disk first, so a check should
    // have run before.
    switch (last_.kind()) {
        case PluginStatusCase::active:
            QNLogger::info("The file-manager extension is already installed");
            return true;
        case PluginStatusCase::notEnabled:
            QNLogger::info(
                "The file-manager extension is not enabled: writing the session bus's activation "
                "file...");
            return enablePlugin();
        case PluginStatusCase::notFound:
            QNLogger::error(
                "File-manager extension not found - install it with make install-extension");
            // Turns notFound into an error, so a second call takes the error branch below, which
            // does look at the disk again.
            publish(PluginStatus::error(missingMessage));
            return false;
        case PluginStatusCase::error:
            QNLogger::error("File-manager extension error: " + last_.message());
            return restartFinder();
    }
    return false;
}

// Restarts nothing: it repeats the check, so a module installed since the last one turns an error
// status into active.
bool QNExtensionManager::restartFinder() {
    QNLogger::info(
        "The file manager is left running; it shows the agent's items from its next "
        "start.");
    const bool active = checkPluginStatus().kind() == PluginStatusCase::active;
    QNLogger::info(active ? "The file-manager extension is installed"
                          : "The file-manager extension is still not installed");
    return active;
}

// Opens no window; it adds a closing log line after enablePlugin() has logged the reason.
void QNExtensionManager::openSystemSettingsForExtensions() {
    QNLogger::info(
        "The file-manager extension could not be enabled automatically (see the error above); it "
        "is tried again at the next start");
}

std::string QNExtensionManager::versionText(const std::optional<std::string>& shortVersion,
                                            const std::optional<std::string>& build) {
    return shortVersion.value_or("0.0.0") + "." + build.value_or("0");
}

void QNExtensionManager::runStartupTask(QNKeyValueStore& defaults, const std::string& versionText) {
    const bool initialized = defaults.boolForKey(initializedKey);
    const auto last = defaults.stringForKey(lastVersionKey);
    // A missing last version is not a change; such a start is recognised by the unset flag
    // instead.
    const bool versionChanged = last && *last != versionText;
    // Runs on every start, so the status is published even when there is nothing to set up.
    const PluginStatus status = checkPluginStatus();
    if (!initialized || versionChanged) {
        // The flag can be unset although the version is the same, when an earlier set-up did not
        // succeed; that start is logged as a first launch too.
        if (!initialized && !versionChanged) {
            QNLogger::info("First launch detected - setting up the file-manager extension");
        } else {
            QNLogger::info("App update detected (" + last.value_or("unknown") + " -> " +
                           versionText + ") - setting up the file-manager extension again");
        }
        if (enablePlugin()) {
            QNLogger::info("File-manager extension enabled");
            defaults.set(true, initializedKey);
        } else if (last_.kind() == PluginStatusCase::notFound) {
            QNLogger::info(
                "The file-manager extension is set up at the first start after it is "
                "installed");
        } else {
            QNLogger::warning("File-manager extension set-up incomplete");
        }
        // Written whatever enablePlugin() returned. After a first set-up that failed, the flag is
        // still unset, so the next start enters this branch again.
        defaults.set(qn::PlistValue(versionText), lastVersionKey);
        return;
    }
    // Nothing repairs a missing extension from here: installing it is the
    // user's step, and the check above has said so.
    if (status.kind() == PluginStatusCase::active || status.kind() == PluginStatusCase::notFound)
        return;
    QNLogger::warning(" The file-manager extension is not active, attempting to repair it");
    if (fixPlugin())
        QNLogger::info("File-manager extension repaired");
    else
        QNLogger::error(" Failed to repair the file-manager extension");
}
