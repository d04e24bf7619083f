/*
 * Holds the process's current login-window factory behind a mutex, starting with one whose
 * controllers have no window. Installing swaps a shared pointer and asking for it returns a copy,
 * so a caller that already has the earlier factory keeps it alive and goes on using it.
 */
#include "session/login/QNLoginWindowFactory.h"

#include <mutex>

#include "core/logging/QNLogger.h"
#include "platform/MainQueue.h"
#include "session/login/QNLoginCookieJar.h"

namespace {

class WindowlessController final : public QNLoginWindowControllerProtocol {
  public:
    bool hasWindow() const override { return false; }
    bool isWindowVisible() const override { return false; }
    void showWindow() override {}
    void focusWindow() override {}
    void close() override {}
};

// Without a desktop there is no web view: only the proxy's cookies exist.
class WindowlessFactory final : public QNLoginWindowFactory {
  public:
    std::shared_ptr<QNLoginWindowControllerProtocol> createLoginWindow(
        std::weak_ptr<QNWebSchemeHandlerDelegate>) override {
        QNLogger::warning("Web sign-in needs a desktop session; no login window can be shown.");
        return std::make_shared<WindowlessController>();
    }
    // The jar is cleared before the completion is queued, and the completion is posted rather than
    // called from here; an empty one is skipped.
    void clearWebViewSession(std::function<void()> completion) override {
        QNLoginCookieJar::shared()->clear();
        if (completion)
            qn::MainQueue::post(std::move(completion));
    }
};

std::mutex installMutex;
// Call with installMutex held. The pointer is deliberately not deleted, so static destruction at
// exit cannot release the factory under code still using it.
std::shared_ptr<QNLoginWindowFactory>& slot() {
    static auto* factory =
        new std::shared_ptr<QNLoginWindowFactory>(std::make_shared<WindowlessFactory>());
    return *factory;
}

}  // namespace

void QNLoginWindowFactory::install(std::shared_ptr<QNLoginWindowFactory> factory) {
    std::lock_guard lock(installMutex);
    slot() = std::move(factory);
}

std::shared_ptr<QNLoginWindowFactory> QNLoginWindowFactory::installed() {
    std::lock_guard lock(installMutex);
    return slot();
}
