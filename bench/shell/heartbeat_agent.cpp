// The agent with a 10 ms heartbeat on its main loop: every beat records the
// time since the one before, and once a second the figures so far are written
// (through a rename, so a reader never sees half a line) to the file named by
// QN_HEARTBEAT_FILE:
//   <seconds running> <beats> <longest gap ms> <gaps over 50 ms> <gaps over 20 ms>
// and each gap over 50 ms is added to "<that file>.gaps" as "<seconds> <ms>".
// The time before the first beat (the main loop not yet running) is no gap.
// Driven by bench/shell/sync_bench.cpp; the agent itself is unchanged.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell_ui/app/QNAgentApp.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Heartbeat {
    std::string file;
    Clock::time_point started = Clock::now();
    Clock::time_point last{};
    Clock::time_point lastWritten = started;
    long beats = 0;
    double longestMs = 0;
    long over50 = 0;
    long over20 = 0;

    void beat() {
        const auto now = Clock::now();
        const bool first = last == Clock::time_point{};
        const double gap =
            first ? 0.0 : std::chrono::duration<double, std::milli>(now - last).count();
        last = now;
        ++beats;
        if (gap > 50)
            logGap(std::chrono::duration<double>(now - started).count(), gap);
        longestMs = std::max(longestMs, gap);
        over50 += gap > 50;
        over20 += gap > 20;
        if (now - lastWritten >= std::chrono::seconds(1)) {
            lastWritten = now;
            write(std::chrono::duration<double>(now - started).count());
        }
    }

    void logGap(double seconds, double gap) const {
        if (FILE* out = std::fopen((file + ".gaps").c_str(), "a")) {
            std::fprintf(out, "%.2f %.1f\n", seconds, gap);
            std::fclose(out);
        }
    }

    void write(double seconds) const {
        const std::string temp = file + ".tmp";
        FILE* out = std::fopen(temp.c_str(), "w");
        if (!out)
            return;
        std::fprintf(out, "%.1f %ld %.1f %ld %ld\n", seconds, beats, longestMs, over50, over20);
        std::fclose(out);
        std::rename(temp.c_str(), file.c_str());
    }
};

gboolean onBeat(gpointer data) {
    static_cast<Heartbeat*>(data)->beat();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    static Heartbeat heartbeat;
    if (const char* file = std::getenv("QN_HEARTBEAT_FILE")) {
        heartbeat.file = file;
        g_timeout_add(10, onBeat, &heartbeat);
    }
    return qnRunAgent(argc, argv);
}
