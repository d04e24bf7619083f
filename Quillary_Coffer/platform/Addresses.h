#pragma once

#include <memory>
#include <optional>
#include <string>

typedef struct _GUri GUri;

// Reading absolute addresses ("scheme://host:port/path?query"). Parsing is
// GLib's URI parser with percent-encoding kept as written. Pure functions,
// thread-safe.
namespace qn::addresses {

// The host in lower case (IPv6 without brackets); none for a relative
// reference or an address without a host.
std::optional<std::string> host(const std::string& url);

// "scheme://host:port" with scheme and host in lower case and the default
// port of http (80) and https (443) filled in; none without a scheme or
// host. Two addresses share an origin when these texts are equal.
std::optional<std::string> origin(const std::string& url);

// GLib's parse of `text` with percent-encoding kept as written; empty when
// it is not an absolute address.
struct UriUnref {
    void operator()(GUri* uri) const;
};
using ParsedUri = std::unique_ptr<GUri, UriUnref>;
ParsedUri parse(const std::string& text);

// ASCII letters in lower case; other bytes as they are.
std::string asciiLower(std::string text);

// What follows the host and port as written: the path, query and fragment
// ("/a?b#c", "" for "https://host"); none when `url` has no "://".
std::optional<std::string> afterAuthority(const std::string& url);

}  // namespace qn::addresses
