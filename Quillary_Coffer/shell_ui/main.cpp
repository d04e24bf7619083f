// The Quillary Coffer agent.
#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>

#include "core/QNLogger.h"
#include "platform/MainQueue.h"

namespace {

gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
    qn::MainQueue::markCurrentThreadAsMain();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGTERM, quit, loop);

    QNLogger::info("Quillary Coffer agent started.");
    std::printf("Quillary Coffer agent running; press Ctrl-C to stop.\n");
    std::fflush(stdout);
    g_main_loop_run(loop);
    QNLogger::info("Quillary Coffer agent stopped.");
    g_main_loop_unref(loop);
    return 0;
}
