#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

// Memory figures of another process from /proc, in KiB; -1 when unreadable.

// A "Key:   123 kB" line of a /proc file of the process.
inline long procKiB(pid_t pid, const std::string& file, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0)
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
    return -1;
}

inline long rssKiB(pid_t pid) {
    return procKiB(pid, "status", "VmRSS");
}

// Memory of the process's own (not shared with the libraries' files).
inline long privateKiB(pid_t pid) {
    return procKiB(pid, "smaps_rollup", "Private_Dirty");
}
