#pragma once

// The desktop side of the interface, built on GTK 3, gtkmm and Ayatana
// AppIndicator. Only the .cpp files include those headers: callers see the
// plain interfaces below. Everything here is main queue only and needs GTK
// initialised on a display.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/config/QNSettingsEnums.h"
#include "shell_ui/app/QNShellPorts.h"
#include "shell_ui/menu/QNMenuBarController.h"
#include "shell_ui/toast/QNConnectionStatusController.h"

class QNStorageAlertPresenter;
class QNTexts;

namespace qn::gtk {

// The modal dialogs: already running, agreement (with a link to
// `agreementURL`), sign-in prompt and sign-out confirmation.
std::shared_ptr<QNShellDialogs> makeDialogs(const QNTexts& texts, std::string agreementURL,
                                            std::filesystem::path appIcon);

// True while one of these dialogs runs its nested main loop.
bool isInModalLoop();

// The tray item. `aboutToShow` runs when the tray host announces the menu's
// opening; `chosen` runs on a later turn of the main queue with the chosen
// row's action. The host looks the icons up by name in `iconFolder`, as
// their symbolic variants ("MenuBarIconOK-symbolic").
std::shared_ptr<QNTrayView> makeTrayView(std::filesystem::path iconFolder,
                                         std::function<void()> aboutToShow,
                                         std::function<void(QNMenuAction)> chosen);

// Asks the bus whether a tray host (a StatusNotifier watcher) is there; the
// answer comes on the main queue.
void checkTrayHost(std::function<void(bool present)> answer);

// The network notice near the top of the primary monitor.
std::shared_ptr<QNToastView> makeToastView(const QNTexts& texts);

// Opens an address with the desktop's default application; when none opens
// it, the failure is logged and an alert tells the user where it is (texts
// of the agent's bundle, or `texts`).
void openURI(const std::string& uri);
void openURIOrSay(const std::string& uri, const QNTexts& texts);

// Sets the dark-theme preference of GTK for the theme; `system` restores the
// desktop's value as it was when this was made.
std::function<void(QNThemeMode)> makeThemeApplier();

// Storage alerts as non-blocking message dialogs.
std::shared_ptr<QNStorageAlertPresenter> makeStorageAlertPresenter();

// Renders `image` aspect-fit into a 512 x 512 PNG in `dataFolder` (off the
// main queue) and sets it as the folder's custom icon through GIO's
// "metadata::custom-icon".
std::shared_ptr<QNFolderIconApplier> makeFolderIconApplier(std::filesystem::path image,
                                                           std::filesystem::path dataFolder);

}  // namespace qn::gtk
