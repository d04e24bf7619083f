#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ServerOptions.h"

namespace qn::devserver {

struct CommandLine {
    enum class Action { Serve, CreateUser, Help };
    Action action = Action::Serve;
    ServerOptions options;
    std::string userName;                 // create-user
    std::optional<int64_t> storageLimit;  // create-user: this user's limit
    std::optional<std::string> password;  // create-user: sets the web sign-in password
};

// Reads the arguments (without the program name). `apiKeyFromEnvironment`
// (COFFER_DEVSERVER_API_KEY) applies when --api-key is not given. Raises
// std::invalid_argument with a message for the user on a bad argument.
CommandLine parseCommandLine(const std::vector<std::string>& args,
                             const char* apiKeyFromEnvironment);

std::string usageText();

}  // namespace qn::devserver
