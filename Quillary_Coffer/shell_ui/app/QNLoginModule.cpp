/*
 * Puts off loading the login window's shared library until a window is first asked for.
 * createLoginWindow() passes through load(), which opens the module, looks up its factory function
 * and keeps the presenter that function returns; later calls are forwarded to that presenter. If
 * loading fails, the caller gets a window object that does nothing, and the delegate is told
 * through the main queue.
 */
#include "shell_ui/app/QNLoginModule.h"

#include <dlfcn.h>

#include "core/config/QNBundle.h"
#include "core/logging/QNLogger.h"
#include "platform/MainQueue.h"
#include "session/QNAuthError.h"
#include "session/login/QNLoginCookieJar.h"

namespace {

using PresenterEntry = QNLoginWindowPresenter* (*)();
// Looked up by this exact, unmangled name, so the module has to export it with C linkage. dlsym()
// cannot check the signature: it must stay the same as PresenterEntry on both sides.
constexpr const char* kEntryName = "qn_login_window_presenter_create";

// What the agent shows when the module cannot be loaded: no window.
class NoLoginWindow final : public QNLoginWindowControllerProtocol {
  public:
    bool hasWindow() const override { return false; }
    bool isWindowVisible() const override { return false; }
    void showWindow() override {}
    void focusWindow() override {}
    void close() override {}
    void showError(const std::string&) override {}
};

class LazyLoginWindowPresenter final : public QNLoginWindowPresenter {
  public:
    explicit LazyLoginWindowPresenter(std::filesystem::path module) : module_(std::move(module)) {}

    std::shared_ptr<QNLoginWindowControllerProtocol> createLoginWindow(
        std::weak_ptr<QNWebSchemeHandlerDelegate> delegate) override {
        if (load())
            return loaded_->createLoginWindow(std::move(delegate));
        // Posted, so the caller holds the returned window before its delegate hears of the
        // failure. The reason is copied because another attempt may overwrite failure_.
        qn::MainQueue::post([delegate, reason = failure_] {
            if (auto receiver = delegate.lock())
                receiver->handleLoginFailure(QNAuthError::webViewFailed(reason));
        });
        return std::make_shared<NoLoginWindow>();
    }

    void clearWebViewSession(std::function<void()> done) override {
        // Tests loaded_ instead of calling load(), so clearing never brings the module in.
        if (loaded_) {
            loaded_->clearWebViewSession(std::move(done));
        } else if (done) {
            qn::MainQueue::post(std::move(done));
        }
    }

    void clearCookies(std::function<void()> done) override {
        QNLoginCookieJar::shared()->clear();
        if (done)
            qn::MainQueue::post(std::move(done));
    }

  private:
    // A failure leaves loaded_ empty, so the next request for a window tries the module again.
    bool load() {
        if (loaded_)
            return true;
        // RTLD_NOW: a symbol the module lacks fails here, not in the middle of a sign-in.
        void* handle = ::dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto entry =
            handle ? reinterpret_cast<PresenterEntry>(::dlsym(handle, kEntryName)) : nullptr;
        if (!entry) {
            // Read before dlclose(), which could replace the message of the failed dlopen() or
            // dlsym().
            const char* error = ::dlerror();
            failure_ = "the login window could not be loaded: " +
                       std::string(error ? error : "no entry point");
            QNLogger::error(failure_);
            if (handle)
                ::dlclose(handle);
            return false;
        }
        // The handle stays open from here on, because the presenter's code lives in the module.
        loaded_.reset(entry());
        QNLogger::debug("Login window module loaded: " + module_.string());
        return true;
    }

    const std::filesystem::path module_;
    std::unique_ptr<QNLoginWindowPresenter> loaded_;
    std::string failure_;
};

}  // namespace

std::shared_ptr<QNLoginWindowPresenter> makeLoginWindowPresenter(std::filesystem::path module) {
    if (module.empty())
        module = qnExecutableFolder() / kLoginModuleFileName;
    return std::make_shared<LazyLoginWindowPresenter>(std::move(module));
}
