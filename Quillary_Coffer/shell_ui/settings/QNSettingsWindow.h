#pragma once

#include <functional>
#include <memory>

#include "shell_ui/menu/QNMenuBarController.h"

typedef struct _GtkWidget GtkWidget;
class QNKeyValueStore;
class QNTexts;

// The settings view's way to close its own window: the window sets `dismiss`
// while it is open and clears it when it closes; the view calls it (when
// set). Shared, so that work the view started may call it after the window
// is gone. Main queue only.
class PresentationManager {
  public:
    std::function<void()> dismiss;
};

// Builds the settings window's content for one opening: a new widget (the
// window takes ownership of a floating reference) that may keep `manager`.
using QNSettingsContentFactory =
    std::function<GtkWidget*(std::shared_ptr<PresentationManager> manager)>;

// The settings window: 486 x 600, its content scrolling (within the work
// area, title bar included, also for a size kept from earlier), its size and place
// kept under "QNSettingsWindow" in `defaults`, titled "menu.settingsWindow.title".
// Each opening builds the content anew; closing destroys the window and its
// content. Without a content factory the window shows only the agent's name.
std::shared_ptr<QNSettingsWindowHost> makeSettingsWindowHost(
    const QNTexts& texts, std::shared_ptr<QNKeyValueStore> defaults,
    QNSettingsContentFactory content = nullptr);
