#pragma once

#include "platform/Clock.h"

// The cloud service client as the other subsystems hold it. Every operation
// blocks its caller until the exchange (with its retries) has ended, so call
// them from worker threads, never from the main queue. Failures are raised as
// QNError (domain, code, details).
class QNAPIServiceProtocol {
  public:
    virtual ~QNAPIServiceProtocol() = default;

    // The back end's clock, from the "Date" header of a HEAD request.
    virtual qn::TimePoint fetchServerTime() = 0;

    // Exchanges the refresh token for a new token pair; concurrent callers
    // share one exchange and its outcome.
    virtual void refreshToken() = 0;
    // A session must exist; a token that expires within 5 minutes is refreshed.
    virtual void ensureSessionValid() = 0;
    // Signs out on the server (when a refresh token is stored) and locally.
    // Never fails.
    virtual void logout() = 0;

    // The document, project, listing, usage and transfer operations join here.
};
