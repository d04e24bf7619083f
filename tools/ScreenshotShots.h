#pragma once

// Saving the screen of the screenshot tools (qn-shell-screenshots,
// qn-settings-screenshots). Main thread only; gtkmm must be initialised.

#include <gtkmm.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace qn::screenshots {

// Lets GTK draw, then saves the whole screen as `<folder>/<name>.png` and
// prints the path.
inline void shoot(const std::filesystem::path& folder, const std::string& name) {
    for (int i = 0; i < 40; ++i) {
        while (Gtk::Main::events_pending())
            Gtk::Main::iteration(false);
        g_usleep(10'000);
    }
    auto root = Gdk::Window::get_default_root_window();
    auto pixbuf = Gdk::Pixbuf::create(root, 0, 0, root->get_width(), root->get_height());
    const auto file = folder / (name + ".png");
    pixbuf->save(file.string(), "png");
    std::printf("%s\n", file.c_str());
}

// Shoots a modal dialog from inside its loop (`show` runs it), then closes
// every visible dialog.
inline void shootModal(const std::filesystem::path& folder, const std::string& name,
                       const std::function<void()>& show) {
    Glib::signal_timeout().connect_once(
        [folder, name] {
            shoot(folder, name);
            for (auto* window : Gtk::Window::list_toplevels()) {
                if (auto* dialog = dynamic_cast<Gtk::Dialog*>(window);
                    dialog && dialog->is_visible())
                    dialog->response(Gtk::RESPONSE_DELETE_EVENT);
            }
        },
        400);
    show();
}

}  // namespace qn::screenshots
