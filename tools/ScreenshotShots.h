#pragma once

// Saving the screen of the screenshot tools (qn-shell-screenshots,
// qn-settings-screenshots). Main thread only; gtkmm must be initialised.

#include <gtkmm.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/MainQueue.h"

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

// The tools' common start: one argument, the output folder (made if missing),
// and GTK on the display. Returns the folder, or nothing after printing why
// (`exitCode` then holds the process's exit code).
inline std::optional<std::filesystem::path> start(int argc, char** argv, const char* toolName,
                                                  int& exitCode) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", toolName);
        exitCode = 2;
        return std::nullopt;
    }
    std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    qn::MainQueue::markCurrentThreadAsMain();
    int gtkArgc = 1;
    if (!gtk_init_check(&gtkArgc, &argv)) {
        std::fprintf(stderr, "no display\n");
        exitCode = 1;
        return std::nullopt;
    }
    Gtk::Main::init_gtkmm_internals();
    return folder;
}

// Where the agent's bundle lies: QN_AGENT_FOLDER, or the current folder.
inline std::filesystem::path agentFolder() {
    const char* folder = std::getenv("QN_AGENT_FOLDER");
    return folder ? std::filesystem::path(folder) : std::filesystem::path(".");
}

}  // namespace qn::screenshots
