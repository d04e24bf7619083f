/*
 * Creates the process-wide session on first use, with one curl transport and eight workers, and
 * passes background work to those workers.
 */
#include "service_client/QNTrustedSessionManager.h"

#include "platform/Tasks.h"
#include "service_client/CurlTransport.h"

namespace {
constexpr size_t kBackgroundWorkers = 8;
}

QNTrustedSessionManager& QNTrustedSessionManager::shared() {
    static auto* instance = new QNTrustedSessionManager();
    return *instance;
}

QNTrustedSessionManager::QNTrustedSessionManager()
    : transport_(std::make_shared<CurlTransport>()),
      workers_(new qn::WorkerExecutor(kBackgroundWorkers)) {}

void QNTrustedSessionManager::runInBackground(std::function<void()> work) {
    // The worker's stop token is dropped here, so `work` cannot learn of a stop request through
    // it.
    workers_->submit([work = std::move(work)](std::stop_token) { work(); });
}
