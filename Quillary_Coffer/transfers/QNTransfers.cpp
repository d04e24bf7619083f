#include "transfers/QNTransfers.h"

namespace {

QNTransferContext withDefaults(QNTransferContext context) {
    context.applyDefaults();
    return context;
}

}  // namespace

QNTransfers::QNTransfers(QNTransferContext context)
    : context_(withDefaults(std::move(context))),
      records_(context_),
      parents_(context_, records_),
      uploads_(context_, records_, parents_),
      downloads_(context_, records_),
      deletes_(context_, records_) {}

void QNTransfers::createDeleteTask(const QNFileRecord& record) {
    deletes_.createDeleteTask(record);
}

void QNTransfers::createDownloadTask(const CofferDocument& document, std::stop_token stop) {
    downloads_.download(document, {}, stop);
}

void QNTransfers::createUploadTask(const QNFileRecord& record, int retryCount,
                                   std::stop_token stop) {
    uploads_.createUploadTask(record, retryCount, std::move(stop));
}

QNDownloadOutcome QNTransfers::downloadDocument(const CofferDocument& document,
                                                const QNDownloadOptions& options,
                                                std::stop_token stop) {
    return downloads_.download(document, options, stop);
}
