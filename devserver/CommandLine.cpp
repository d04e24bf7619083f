/*
 * Turns the argument list into a CommandLine in one pass from left to right. A table maps each
 * flag that takes a value to a function that stores it, and the loop handles the rest itself.
 * Steps that depend on several arguments, such as the choice of storage limit, wait until the loop
 * is done, so flags may come in whatever order; a repeated flag keeps its last value. Help returns
 * at once and skips those steps.
 */
#include "CommandLine.h"

#include <charconv>
#include <functional>
#include <map>
#include <stdexcept>

namespace qn::devserver {

namespace {

// The number must fill the whole text: "12x" stops the parser before the end and is refused, as
// are a leading space, a plus sign and a value too large for 64 bits. A minus sign parses, so
// `min` decides whether negatives pass.
int64_t number(const std::string& flag, const std::string& text, int64_t min) {
    int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < min) {
        throw std::invalid_argument(flag + " needs a whole number of at least " +
                                    std::to_string(min) + ", not \"" + text + "\"");
    }
    return value;
}

}  // namespace

std::string usageText() {
    // The defaults named here are plain text, not tied to the values ServerOptions starts with, so
    // a change to one needs the same change in the other.
    return R"(Usage:
  coffer-devserver --data DIR [options]                    serve on 127.0.0.1
  coffer-devserver --data DIR [options] create-user NAME   print a new token pair as JSON

Serving prints one JSON line on stdout first: {"port", "baseUrl", "issuer",
"audience", "discoveryUrl"}; everything else goes to stderr.

Options:
  --port N                 port to listen on (0, the default: any free port)
  --enable-control         serve the test-control interface under /control/
  --api-key KEY            require "X-API-Key: KEY" on api/ requests
                           (default: $COFFER_DEVSERVER_API_KEY when set)
  --issuer TEXT            the tokens' "iss" (default coffer-devserver)
  --audience TEXT          the tokens' "aud" (default api://default)
  --access-token-ttl S     access-token lifetime in seconds (default 3600)
  --refresh-token-ttl S    refresh-token lifetime in seconds (default 2592000)
  --presign-ttl S          lifetime of presigned addresses (default 3600)
  --accept-delay-ms N      from a finished upload to its acceptance (default 0;
                           -1: never)
  --storage-limit BYTES    storage limit of new users (default 10 GiB); with
                           create-user, that user's limit
  --password TEXT          with create-user: the user's web sign-in password
  --threads N              request threads ready from the start (default 32;
                           more start while connections wait)
  --help                   this text
)";
}

CommandLine parseCommandLine(const std::vector<std::string>& args,
                             const char* apiKeyFromEnvironment) {
    CommandLine cl;
    auto& o = cl.options;
    // The functions capture `cl` and `o` by reference, so the table must not outlive this call.
    const std::map<std::string, std::function<void(const std::string&)>> withValue{
        {"--data", [&](const std::string& v) { o.dataDir = v; }},
        {"--port", [&](const std::string& v) { o.port = int(number("--port", v, 0)); }},
        {"--api-key", [&](const std::string& v) { o.apiKey = v; }},
        {"--issuer", [&](const std::string& v) { o.auth.issuer = v; }},
        {"--audience", [&](const std::string& v) { o.auth.audience = v; }},
        {"--access-token-ttl",
         [&](const std::string& v) { o.auth.accessTokenTtl = number("--access-token-ttl", v, 1); }},
        {"--refresh-token-ttl",
         [&](const std::string& v) {
             o.auth.refreshTokenTtl = number("--refresh-token-ttl", v, 1);
         }},
        {"--presign-ttl",
         [&](const std::string& v) { o.presignTtlSeconds = number("--presign-ttl", v, 1); }},
        {"--accept-delay-ms",
         [&](const std::string& v) { o.acceptDelayMs = number("--accept-delay-ms", v, -1); }},
        {"--storage-limit",
         [&](const std::string& v) { cl.storageLimit = number("--storage-limit", v, 0); }},
        {"--threads", [&](const std::string& v) { o.threads = size_t(number("--threads", v, 1)); }},
        {"--password", [&](const std::string& v) { cl.password = v; }},
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Arguments are read in order, so a bad one before --help still raises its error.
        if (arg == "--help" || arg == "-h") {
            cl.action = CommandLine::Action::Help;
            return cl;
        }
        if (arg == "--enable-control") {
            o.enableControl = true;
        } else if (auto it = withValue.find(arg); it != withValue.end()) {
            if (i + 1 >= args.size())
                throw std::invalid_argument(arg + " needs a value");
            // Moves the index past the value, which is taken as it stands: "--issuer --port" sets
            // the issuer to "--port".
            it->second(args[++i]);
        } else if (arg == "create-user" && cl.action == CommandLine::Action::Serve) {
            if (i + 1 >= args.size())
                throw std::invalid_argument("create-user needs a NAME");
            cl.action = CommandLine::Action::CreateUser;
            cl.userName = args[++i];
        } else {
            throw std::invalid_argument("unknown argument \"" + arg + "\"");
        }
    }
    // This also refuses an empty value given to --data.
    if (o.dataDir.empty())
        throw std::invalid_argument("--data DIR is required");
    if (o.port > 65535)
        throw std::invalid_argument("--port must be at most 65535");
    // An --api-key on the command line wins, and an environment variable that is set but empty
    // counts as not set.
    if (!o.apiKey && apiKeyFromEnvironment && *apiKeyFromEnvironment) {
        o.apiKey = apiKeyFromEnvironment;
    }
    // When serving, the limit becomes the default for new users. With create-user it stays in `cl`
    // for that one user; create-user may follow the flag, so this can be settled only here.
    if (cl.action == CommandLine::Action::Serve && cl.storageLimit) {
        o.defaultStorageLimit = *cl.storageLimit;
    }
    return cl;
}

}  // namespace qn::devserver
