#pragma once

#include <optional>
#include <string>
#include <string_view>

// Checks on the addresses that file contents travel to and from.
//
// Presigned addresses come from the server. Only https is accepted, and plain
// http only for a loopback host (the local back end); any other scheme
// ("file:", "ftp:", ...) would let a server make the agent read or write
// something other than an HTTP resource. Pure functions, thread-safe.
namespace qn::presigned_url {

struct ParsedAddress {
    std::string scheme;  // lower case
    std::string host;    // lower case, IPv6 in brackets; empty when there is none
    std::string port;    // the explicit port, or the scheme's default
};

// The address's parts, or none when it is not an absolute URL with a scheme.
std::optional<ParsedAddress> parse(std::string_view url);

// True for "localhost", 127.0.0.0/8 and ::1 (with or without brackets);
// `host` in lower case, as parse() gives it.
bool isLoopbackHost(std::string_view host);

// None when the agent may transfer with `url`; otherwise why not.
std::optional<std::string> refusalReason(std::string_view url);
// The same for an address already parsed (none: not an address).
std::optional<std::string> refusalReason(const std::optional<ParsedAddress>& address);

// "scheme://host:port": transfers to one such key share its connections.
std::string hostKey(const ParsedAddress& address);

}  // namespace qn::presigned_url
