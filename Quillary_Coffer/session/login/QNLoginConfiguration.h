#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

class BundleProtocol;
class ConfigManagerProtocol;

// What the login web view and its proxy are configured with. A plain value.
struct QNLoginConfiguration {
    static constexpr const char* trustedHostsKey = "LoginTrustedHosts";
    static constexpr const char* websiteDataWordsKey = "LoginWebsiteDataWords";

    // The back end's base address as configured ("https:" repaired), if any.
    std::optional<std::string> backendURL;
    // "X-API-Key" for the back end's origin; absent in the production
    // environment or when no key is stored.
    std::optional<std::string> apiKey;
    // Host names (lower case) the web view may navigate to and the proxy may
    // reach.
    std::set<std::string> trustedHosts;
    // Website data records whose name contains one of these words (lower
    // case) are removed before the sign-in page loads.
    std::vector<std::string> websiteDataWords;

    // From the bundle's "LoginTrustedHosts" and "LoginWebsiteDataWords"
    // (arrays of texts); either one missing or empty defaults to the hosts of
    // the back end and of the token issuer (when the issuer is an address).
    static QNLoginConfiguration load(const BundleProtocol& bundle,
                                     const ConfigManagerProtocol& config);

    // The origin of the back end ("scheme://host:port"), if it has one.
    std::optional<std::string> backendOrigin() const;
};
