// qn-store-tokens: stores a token pair in the agent's secret store, the way a
// sign-in would. Reads the JSON that `coffer-devserver create-user` prints
// ("access_token", "refresh_token", "expires_in") on stdin. `make run` uses
// it where no desktop can show the login window.
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/secrets/QNTokenManager.h"

int main() {
    const std::string input((std::istreambuf_iterator<char>(std::cin)),
                            std::istreambuf_iterator<char>());
    const auto pair = nlohmann::json::parse(input, nullptr, false);
    if (!pair.is_object() || !pair.contains("access_token") || !pair["access_token"].is_string() ||
        !pair.contains("refresh_token") || !pair["refresh_token"].is_string()) {
        std::cerr << "qn-store-tokens: stdin holds no token pair\n";
        return 2;
    }
    try {
        QNTokenManager::shared()->storeTokens({pair["access_token"].get<std::string>(),
                                               pair["refresh_token"].get<std::string>(),
                                               pair.value("expires_in", int64_t{3600}), "Bearer"});
    } catch (const std::exception& error) {
        std::cerr << "qn-store-tokens: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
