// The baseline: the least a gtkmm program does to show one tray item with a
// one-row menu, and nothing else.
#include <gtkmm.h>
#include <libayatana-appindicator/app-indicator.h>

int main(int argc, char** argv) {
    auto app = Gtk::Main(argc, argv);
    AppIndicator* indicator = app_indicator_new("shell-minimal-indicator", "dialog-information",
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    Gtk::Menu menu;
    Gtk::MenuItem quit("Quit");
    quit.signal_activate().connect([] { Gtk::Main::quit(); });
    menu.append(quit);
    menu.show_all();
    app_indicator_set_menu(indicator, menu.gobj());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    Gtk::Main::run();
    g_object_unref(indicator);
    return 0;
}
