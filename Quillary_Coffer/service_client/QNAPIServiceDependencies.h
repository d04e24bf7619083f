#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/config/ConfigManagerProtocol.h"
#include "core/secrets/QNTokenManagerProtocol.h"
#include "core/secrets/QNUtilities.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "service_client/AccessTokenValidating.h"
#include "service_client/HttpTransport.h"
#include "service_client/NetworkRequestFactory.h"
#include "service_client/QNFileTransferManagerProtocol.h"
#include "service_client/QNStorageAlerts.h"
#include "service_client/RetryPolicy.h"

// What the service client is built from. The first three are required; every
// other member left empty gets the process's real one at construction.
struct QNAPIServiceDependencies {
    std::shared_ptr<QNTokenManagerProtocol> tokenManager;
    std::shared_ptr<ConfigManagerProtocol> configManager;
    // Checks every refreshed access token before it is stored.
    std::shared_ptr<AccessTokenValidating> tokenValidator;

    // Reads the "exp" claim of a refreshed token; default: QNUtilities.
    std::shared_ptr<const QNUtilitiesProtocol> utilities;
    std::shared_ptr<NetworkRequestFactory> requestFactory;  // default: DefaultNetworkRequestFactory
    std::shared_ptr<HttpTransport> transport;               // default: the process's session
    std::shared_ptr<qn::Clock> clock;                       // default: the wall clock
    std::shared_ptr<Sleeper> sleeper;                       // default: SystemSleeper
    std::shared_ptr<RandomSource> random;                   // default: SystemRandomSource
    // The agent's version for the User-Agent ("1.0.0"); default: the bundle's.
    std::function<std::string()> appVersion;
    // Where "com.qnsyncapp.authStatusChanged" and "QNAuthSessionExpired" go;
    // default: the process's default centre.
    qn::NotificationCenter* notificationCenter = nullptr;
    // Moves file contents to and from presigned addresses; default:
    // QNFileTransferManager::shared().
    std::shared_ptr<QNFileTransferManagerProtocol> fileTransferManager;
    // Shows storage warnings and posts the figures; default: QNStorageAlerts::shared().
    QNStorageAlerts* storageAlerts = nullptr;
    // Whether construction starts a storage check when an access token is
    // stored; the process's client sets it.
    bool checkStorageOnStart = false;
};
