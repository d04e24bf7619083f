/*
 * Reads the address a run names for its back end, checks it, and rewrites an information
 * dictionary to match. The caller is expected to pass the address through problem() first, since
 * applied() does not check it. The rewriting compares origins, then joins the new origin to the
 * old remainder of each matching value.
 */
#include "core/config/QNBackendOverride.h"

#include <cstdlib>

#include "platform/Addresses.h"

namespace qn::backend_override {
namespace {

constexpr const char* kBackendKey = "BackendURL";

bool isWebScheme(const std::string& url) {
    const auto origin = addresses::origin(url);
    return origin && (origin->starts_with("http://") || origin->starts_with("https://"));
}

// `url` up to the end of its host and port, as written.
std::string originAsWritten(const std::string& url) {
    // Cuts off the remainder by its length; an address without one comes back whole.
    return url.substr(0, url.size() - addresses::afterAuthority(url).value_or("").size());
}

}  // namespace

std::optional<std::string> fromEnvironment() {
    const char* value = std::getenv(kEnvironmentVariable);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> problem(const std::string& url) {
    if (!isWebScheme(url) || !addresses::afterAuthority(url)) {
        return std::string(kEnvironmentVariable) +
               " is not an http or https address with a host: \"" + url + "\"";
    }
    // A user name or password in the address would reach the log with it.
    if (originAsWritten(url).find('@') != std::string::npos)
        return std::string(kEnvironmentVariable) + " must not hold a user name or password";
    return std::nullopt;
}

PlistValue::Dictionary applied(PlistValue::Dictionary info, const std::string& url) {
    // The default origin has to be taken before the key is overwritten below, or there would be
    // nothing to compare the other values with.
    const auto found = info.find(kBackendKey);
    const auto defaultURL = found != info.end() ? found->second.asString() : std::nullopt;
    const auto defaultOrigin = defaultURL ? addresses::origin(*defaultURL) : std::nullopt;
    if (defaultOrigin) {
        const std::string newOrigin = originAsWritten(url);
        for (auto& [key, value] : info) {
            const auto text = value.asString();
            // A value with the remainder "/terms" on the default origin becomes the new origin
            // followed by "/terms".
            if (text && addresses::origin(*text) == defaultOrigin)
                value = PlistValue(newOrigin + addresses::afterAuthority(*text).value_or(""));
        }
    }
    // The loop may have given this key the new origin with its old path; storing `url` whole lets
    // the path named for the run count, and adds the key when it was missing.
    info[kBackendKey] = PlistValue(url);
    return info;
}

}  // namespace qn::backend_override
