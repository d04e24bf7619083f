#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "AuthService.h"
#include "CofferService.h"
#include "DataFolder.h"
#include "Faults.h"
#include "Presigner.h"
#include "Router.h"
#include "ServerOptions.h"
#include "UploadAcceptor.h"
#include "WebSignIn.h"
#include "platform/Clock.h"

namespace qn::devserver {

// Settings the control interface may change while the server runs.
struct RuntimeSettings {
    std::atomic<int64_t> acceptDelayMs{0};          // < 0: uploads are never accepted
    std::atomic<bool> projectChildrenAsIds{false};  // project "children" as ids, not objects
};

// What the routes work with; owned by DevServer, which outlives every request.
struct Services {
    const ServerOptions& options;
    std::string baseUrl;
    std::shared_ptr<Clock> clock;
    DataFolder& data;
    AuthService& auth;
    CofferService& coffer;
    UploadAcceptor& acceptor;
    const Presigner& presigner;
    FaultRegistry& faults;
    RequestCounters& counters;
    RuntimeSettings& runtime;
    std::string identityProviderUrl;  // the second origin's base address
    WebSignIn& webSignIn;
};

// Refuses a request without the configured "X-API-Key" (when one is
// configured): 401.
void requireApiKey(const Services& services, const RequestContext& ctx);
// The signed-in user of an api/ request (API key, then bearer token); 401
// otherwise.
std::string requireUser(Services& services, const RequestContext& ctx);

struct Paging {
    int64_t offset = 0;
    int64_t limit = 100;
};
inline constexpr int64_t kMaxPageSize = 1000;
// "offset" (default 0, at least 0) and "limit" (default 100, 1 to 1000) of
// the query; 400 otherwise.
Paging readPaging(const RequestContext& ctx);

void addCofferRoutes(Router& router, Services& services);
void addAuthRoutes(Router& router, Services& services);
void addStorageRoutes(Router& router, Services& services);
void addControlRoutes(Router& router, Services& services);
// The sign-in form and callback on the back end, the identity provider's
// pages on its own origin.
void addWebSignInRoutes(Router& backend, Router& identityProvider, Services& services);

}  // namespace qn::devserver
