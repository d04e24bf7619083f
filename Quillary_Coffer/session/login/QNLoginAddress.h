#pragma once

#include <optional>
#include <string>

// Addresses of the login web view. Its pages are loaded as "qn://host/..."
// and proxied over https (plain http only for a loopback host, the local back
// end, as for the client's other addresses). Parsing is GLib's URI parser;
// percent-encoding is kept as written. Pure functions, thread-safe.
namespace qn::login_address {

// The address the proxy fetches for a "qn" address: the scheme replaced by
// "https", or "http" for a loopback host. None when `schemeURL` is not an
// absolute "qn" address with a host.
std::optional<std::string> toNetworkAddress(const std::string& schemeURL);

// The "qn" address the web view loads for an http or https address; none
// for any other scheme, a relative reference or an address without a host.
std::optional<std::string> toSchemeAddress(const std::string& networkURL);

// `reference` (absolute or relative) resolved against the absolute `base`;
// none when either does not parse.
std::optional<std::string> resolve(const std::string& base, const std::string& reference);

// qn::addresses::origin and qn::addresses::host (platform/Addresses.h).
std::optional<std::string> origin(const std::string& url);
std::optional<std::string> host(const std::string& url);

// The path of an absolute address ("" when it has none), or none.
std::optional<std::string> path(const std::string& url);

// The scheme as written, or none for a relative reference.
std::optional<std::string> scheme(const std::string& url);

}  // namespace qn::login_address
