/*
 * Checks the shell's windows as the display server and GTK see them: the notice's place and input
 * region, the settings window's size from one opening to the next, the dark theme preference, and
 * the alert for an address that cannot be opened. The tests act through the shell's factories, let
 * the main queue run, then find the resulting window among GTK's toplevels. Windows and theme
 * settings belong to the whole process, so the tests close or restore what they changed.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>
// X11 after gtkmm: Xlib's macros clash with names in gtkmm's headers.
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include "platform/MainQueue.h"
#include "shell_ui/gtk/QNGtkShell.h"
#include "shell_ui/settings/QNSettingsWindow.h"
#include "shell_ui/texts/QNTexts.h"
#include "support/InMemoryKeyValueStore.h"

using namespace std::chrono_literals;

namespace {

// Each key stands for its own text. The object is static, so the reference stays valid for
// whatever keeps it.
const QNTexts& keys() {
    static const QNTexts texts([](const std::string& key) { return key; });
    return texts;
}

// Goes by the widget name, not the title, and passes over hidden windows, so one that was closed
// but is still listed is not taken for a new one.
Gtk::Window* toplevelNamed(const std::string& name) {
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (window->get_name() == name && window->get_visible())
            return window;
    }
    return nullptr;
}

void settleShell() {
    qn::MainQueue::runUntil([] { return false; }, 200ms);
}

TEST(ShellWindows, TheNoticeTakesNoFocusNorClicksAndSitsBelowTheTopOfTheWorkArea) {
    auto toast = qn::gtk::makeToastView(keys());
    toast->present(false);
    settleShell();
    Gtk::Window* window = toplevelNamed("qn-toast");
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->get_accept_focus());
    EXPECT_FALSE(window->get_decorated());
    EXPECT_EQ(window->get_type_hint(), Gdk::WINDOW_TYPE_HINT_NOTIFICATION);
    Gdk::Rectangle area;
    // Falls back to the first monitor when none is marked as primary.
    window->get_display()->get_primary_monitor()
        ? window->get_display()->get_primary_monitor()->get_workarea(area)
        : window->get_display()->get_monitor(0)->get_workarea(area);
    int x = 0, y = 0, width = 0, height = 0;
    window->get_position(x, y);
    window->get_size(width, height);
    // The notice's lower edge lies 80 pixels below the top of the work area: one 50 pixels high
    // starts at 30 when the area starts at 0.
    EXPECT_EQ(y + height, area.get_y() + 80);
    // One pixel of tolerance, because halving an odd width rounds down: 301 / 2 is 150.
    EXPECT_NEAR(x + width / 2, area.get_x() + area.get_width() / 2, 1);
    // No input region: clicks go through.
    GdkWindow* gdkWindow = window->get_window()->gobj();
    // Starts at -1 so that a call that leaves the count alone cannot pass for an empty region. A
    // window whose input shape was never set would report one rectangle, its full area.
    int rectangles = -1;
    int ordering = 0;
    XRectangle* shape =
        XShapeGetRectangles(GDK_WINDOW_XDISPLAY(gdkWindow), GDK_WINDOW_XID(gdkWindow), ShapeInput,
                            &rectangles, &ordering);
    EXPECT_EQ(rectangles, 0);
    if (shape)
        XFree(shape);
    toast->dismiss();
}

TEST(ShellWindows, TheSettingsWindowFitsTheWorkAreaKeepsItsSizeAndIsNewEachTime) {
    auto defaults = std::make_shared<qn::testing::InMemoryKeyValueStore>();
    auto host = makeSettingsWindowHost(keys(), defaults);
    int closed = 0;
    host->show([&closed] { ++closed; });
    settleShell();
    Gtk::Window* first = toplevelNamed("qn-settings-window");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->get_title(), "menu.settingsWindow.title");
    int width = 0, height = 0;
    first->get_size(width, height);
    EXPECT_EQ(width, 486);
    EXPECT_LE(height, 1024);  // the virtual screen is 1280 x 1024
    EXPECT_TRUE(host->isOpen());

    // The new size has to take effect before the window closes, because the size at closing is the
    // one that is stored.
    first->resize(500, 600);
    settleShell();
    first->close();
    qn::MainQueue::runUntil([&host] { return !host->isOpen(); }, 5s);
    EXPECT_EQ(closed, 1);
    const auto frame = defaults->dictionaryForKey("QNSettingsWindow");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->at("width").asInteger(), 500);

    // The same host opens a second window, which must take the stored 500 x 600 and not the
    // initial width of 486.
    host->show([] {});
    settleShell();
    Gtk::Window* second = toplevelNamed("qn-settings-window");
    ASSERT_NE(second, nullptr);
    second->get_size(width, height);
    EXPECT_EQ(width, 500);
    EXPECT_EQ(height, 600);
    second->close();
    qn::MainQueue::runUntil([&host] { return !host->isOpen(); }, 5s);
}

TEST(ShellWindows, TheNightThemeAsksGtkForTheDarkVariant) {
    auto apply = qn::gtk::makeThemeApplier();
    // The preference before any theme is applied. Day overwrites it with false, so the system
    // theme has to bring this value back, which also leaves GTK as the test found it.
    const bool desktop = Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme();
    apply(QNThemeMode::night);
    EXPECT_TRUE(Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme());
    apply(QNThemeMode::day);
    EXPECT_FALSE(Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme());
    apply(QNThemeMode::system);
    EXPECT_EQ(Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme(), desktop);
}

// An address nothing on this computer opens (the recent activity's log on a
// desktop without a text viewer) is not dropped without a word: an alert
// says so and where it is.
TEST(ShellWindows, AnAddressNothingOpensIsToldToTheUser) {
    const std::string address = "x-quillary-test-nothing-opens:/logs/today.log";
    // Only the message gets a text with a placeholder, to show that the address is filled in.
    const QNTexts texts([](const std::string& key) {
        return key == "desktop.openFailed.message" ? "Nothing opens %@." : key;
    });
    qn::gtk::openURIOrSay(address, texts);
    settleShell();
    Gtk::MessageDialog* alert = nullptr;
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
            dialog && dialog->get_visible())
            alert = dialog;
    }
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->property_secondary_text().get_value(), "Nothing opens " + address + ".");
    // Answered so that the alert does not stay open for the tests that follow.
    alert->response(Gtk::RESPONSE_OK);
    settleShell();
}

}  // namespace
