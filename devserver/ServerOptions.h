#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "AuthService.h"

namespace qn::devserver {

inline constexpr int64_t kDefaultStorageLimit = 10LL << 30;  // 10 GiB

// How the back end runs; set from the command line (see main.cpp).
struct ServerOptions {
    std::filesystem::path dataDir;
    int port = 0;                       // 0: any free port
    bool enableControl = false;         // serve the test-control interface under /control/
    std::optional<std::string> apiKey;  // when set, every api/ request must carry it
    AuthSettings auth;
    int64_t presignTtlSeconds = 3600;
    int64_t acceptDelayMs = 0;  // from a finished upload to its acceptance; < 0: never
    int64_t defaultStorageLimit = kDefaultStorageLimit;  // of a new user
    size_t threads = 32;  // request threads ready from the start (more start as needed)
};

}  // namespace qn::devserver
