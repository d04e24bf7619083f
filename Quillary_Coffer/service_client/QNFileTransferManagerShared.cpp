#include "service_client/QNFileTransferManager.h"

std::shared_ptr<QNFileTransferManager> QNFileTransferManager::shared() {
    // Leaked on purpose: transfers may still run while the process exits.
    static auto* instance = new std::shared_ptr<QNFileTransferManager>(
        std::make_shared<QNFileTransferManager>(nullptr, QNTemporaryDownloads::shared()));
    return *instance;
}
