#pragma once

#include <gtkmm.h>

namespace qn::testing {

// The dialog on screen, if any (the first visible one). Main thread only.
inline Gtk::Dialog* shownDialog() {
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        auto* dialog = dynamic_cast<Gtk::Dialog*>(window);
        if (dialog != nullptr && dialog->get_visible())
            return dialog;
    }
    return nullptr;
}

}  // namespace qn::testing
