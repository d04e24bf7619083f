#pragma once

#include <filesystem>
#include <functional>

#include "shell_ui/settings/QNGtkSettingsPrompts.h"
#include "shell_ui/settings/QNSettingsModel.h"

typedef struct _GtkWidget GtkWidget;

// The settings window's content for one opening: a scrolling column with the
// header and the account, status, options, recent-activity and version
// cards, drawn from a new QNSettingsModel and drawn again whenever it says
// so. Returns a new floating widget: the window that adds it owns it, and
// destroying it stops the model (numbers still on their way are dropped).
//
// Without `dependencies.prompts` the confirmations are modal dialogs above
// the window the widget is in. `dismiss` closes that window; it may be
// called after the window is gone. `appIcon` is drawn in the header (a
// missing file draws a stock icon).
//
// Thread safety: main queue only; GTK initialised on a display.
GtkWidget* qnMakeSettingsView(QNSettingsDependencies dependencies, QNSettingsTextResolver texts,
                              std::filesystem::path appIcon, std::function<void()> dismiss);
