#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell_ui/settings/QNSettingsPorts.h"
#include "shell_ui/settings/QNSettingsStatus.h"

typedef struct _GtkWidget GtkWidget;

// The text of a key with its placeholders filled in order.
using QNSettingsTextResolver = std::function<std::string(const QNSettingsText& text)>;

// The settings window's confirmations as modal GTK dialogs above the window
// that holds `anchor` (while there is one): the sign-out, clear-logs and
// reset alerts, and the two sheets whose enable button stays insensitive until
// their box is ticked (a new dialog each time, so the box starts unticked).
// Every one puts Cancel first and makes it the default, so that Enter never
// signs out, deletes or resets. Closing a dialog through the window manager
// answers false.
//
// Thread safety: main queue only.
class QNGtkSettingsPrompts final : public QNSettingsPrompts {
  public:
    explicit QNGtkSettingsPrompts(QNSettingsTextResolver texts);

    // The widget whose window the dialogs belong to; nullptr when it is gone.
    void setAnchor(GtkWidget* anchor) { anchor_ = anchor; }

    bool confirmSignOut() override;
    bool confirmBidirectionalSync() override;
    bool confirmDeleteCloudCopy() override;
    bool confirmClearLogs(int64_t count) override;
    bool confirmReset() override;

  private:
    struct Alert {
        const char* name;
        const char* title;  // keys, but for the message's text
        std::string message;
        const char* cancel;
        const char* confirm;
    };
    struct Sheet;
    bool confirm(const Alert& alert);
    bool runSheet(const Sheet& sheet);
    std::string text(const std::string& key) const;

    QNSettingsTextResolver texts_;
    GtkWidget* anchor_ = nullptr;
};
