#pragma once

#include <functional>
#include <memory>

#include "service_client/HttpTransport.h"

namespace qn {
class WorkerExecutor;
}

// The process's HTTP session: one transport (libcurl, system CA store, no
// pinning) shared by every request, and the worker threads on which
// completion-style requests run. Created on first use, thread-safely, and
// never destroyed.
class QNTrustedSessionManager {
  public:
    static QNTrustedSessionManager& shared();

    const std::shared_ptr<HttpTransport>& transport() const { return transport_; }
    // Runs `work` on one of the session's worker threads.
    void runInBackground(std::function<void()> work);

  private:
    QNTrustedSessionManager();
    std::shared_ptr<HttpTransport> transport_;
    qn::WorkerExecutor* workers_;  // lives as long as the process
};
