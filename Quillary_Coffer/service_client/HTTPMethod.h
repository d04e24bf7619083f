/*
 * Pairs the method enumeration with the exact text sent on the request line.
 */
#pragma once

#include <string_view>

// The HTTP methods the agent sends.
enum class HTTPMethod { GET, HEAD, POST, PUT, PATCH, DELETE };

constexpr std::string_view methodName(HTTPMethod method) {
    switch (method) {
        case HTTPMethod::GET:
            return "GET";
        case HTTPMethod::HEAD:
            return "HEAD";
        case HTTPMethod::POST:
            return "POST";
        case HTTPMethod::PUT:
            return "PUT";
        case HTTPMethod::PATCH:
            return "PATCH";
        case HTTPMethod::DELETE:
            return "DELETE";
    }
    // Reached only by a value cast from outside the enumerators; the cases above cover every named
    // one.
    return "GET";
}
