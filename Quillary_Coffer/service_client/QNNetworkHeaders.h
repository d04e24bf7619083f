#pragma once

#include <optional>
#include <string>

#include "service_client/HTTPHeaders.h"

class BundleProtocol;

// The headers every request to the back end carries. No state; thread-safe.
class QNNetworkHeaders {
  public:
    // The agent's version from its bundle ("CFBundleShortVersionString" and
    // "CFBundleVersion", each only when it is text), read afresh on every call.
    static std::string getFullAppVersion();  // the main bundle
    static std::string getFullAppVersion(const BundleProtocol& bundle);

    // The common headers of the running agent: its main bundle and the
    // process's configuration (ConfigManager::shared()).
    static HTTPHeaders commonHeaders();

    // "<short version>.<build>", "1.0" and "0" standing in for a missing one.
    static std::string fullAppVersion(const std::optional<std::string>& shortVersion,
                                      const std::optional<std::string>& build);

    // "User-Agent" "QuillaryCofferSync/<version>", and "Origin" and "Referer"
    // with the back end's address exactly as configured when there is one.
    static HTTPHeaders commonHeaders(const std::string& fullAppVersion,
                                     const std::optional<std::string>& backendURL);

    // Sets each common header on `headers`, replacing a value of the same name.
    static void applyCommonHeaders(HTTPHeaders& headers, const HTTPHeaders& common);
    static void applyCommonHeaders(HTTPHeaders& headers) {
        applyCommonHeaders(headers, commonHeaders());
    }
};
