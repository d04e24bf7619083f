#include "core/system/QNBandwidthThrottler.h"
#include "service_client/QNFileTransferManager.h"

namespace {

// Transfers draw on the process's one bandwidth throttle, whose rate the
// settings set.
class ProcessBandwidthThrottle final : public QNTransferThrottle {
  public:
    void requestTokens(int64_t bytes, const std::stop_token& stop) override {
        QNBandwidthThrottler::shared().requestTokens(bytes, stop);
    }
};

}  // namespace

std::shared_ptr<QNFileTransferManager> QNFileTransferManager::shared() {
    // Leaked on purpose: transfers may still run while the process exits.
    static auto* instance =
        new std::shared_ptr<QNFileTransferManager>(std::make_shared<QNFileTransferManager>(
            std::make_shared<ProcessBandwidthThrottle>(), QNTemporaryDownloads::shared()));
    return *instance;
}
