#pragma once

#include <cstdint>
#include <string>

// The token pair received from a sign-in or a refresh.
struct QNToken {
    std::string accessToken;  // a JWT
    std::string refreshToken;
    int64_t expiresIn = 0;  // whole seconds from now until the access token expires
    std::string tokenType;  // "Bearer"
};
