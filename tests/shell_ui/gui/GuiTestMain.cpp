// The GUI tests' entry point: GTK is initialised once, on the display that
// xvfb-run provides, before any test runs.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "platform/MainQueue.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qn::MainQueue::markCurrentThreadAsMain();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "No display: run these tests under xvfb-run.\n");
        return 1;
    }
    Gtk::Main::init_gtkmm_internals();
    return RUN_ALL_TESTS();
}
