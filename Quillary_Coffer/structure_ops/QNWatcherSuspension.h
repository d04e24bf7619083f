#pragma once

#include "transfers/QNTransferContext.h"

// One watcher suspension for the lifetime of the object: taken at
// construction, released once at destruction (the watcher listens again 2 s
// after the last release). Not copyable.
class QNWatcherSuspension {
  public:
    explicit QNWatcherSuspension(const QNTransferContext& context) : context_(context) {
        context_.suspendWatcher();
    }
    ~QNWatcherSuspension() { context_.unsuspendWatcher(); }
    QNWatcherSuspension(const QNWatcherSuspension&) = delete;
    QNWatcherSuspension& operator=(const QNWatcherSuspension&) = delete;

  private:
    const QNTransferContext& context_;
};
