/*
 * Keeps at most one settings window alive and builds it afresh for each opening. show() creates
 * the window when there is none and then presents it; host and content share one
 * PresentationManager, through which the content can ask to be closed. Closing ends in destroy(),
 * which stores the frame, cuts the manager's callback, frees the window and reports back last.
 * window_ doubles as the open flag, so a destroy() that comes late or twice finds it null and does
 * nothing.
 */
#include "shell_ui/settings/QNSettingsWindow.h"

#include <gtkmm.h>

#include <algorithm>

#include "core/config/QNKeyValueStore.h"
#include "shell_ui/texts/QNTexts.h"

namespace {

constexpr const char* kFrameKey = "QNSettingsWindow";
constexpr int kWidth = 486;
// Short enough for a 768-pixel laptop screen with a panel and a title bar;
// the content scrolls.
constexpr int kHeight = 600;
// Room kept free in the work area for the window manager's title bar.
constexpr int kTitleBarRoom = 64;

class SettingsWindowHost final : public QNSettingsWindowHost {
  public:
    SettingsWindowHost(const QNTexts& texts, std::shared_ptr<QNKeyValueStore> defaults,
                       QNSettingsContentFactory content)
        : texts_(texts), defaults_(std::move(defaults)), content_(std::move(content)) {}

    ~SettingsWindowHost() override { destroy(); }

    bool isOpen() const override { return window_ != nullptr; }

    // `closed` is taken only when a window is built. With one already open, the call just presents
    // it and the earlier callback stays in force.
    void show(std::function<void()> closed) override {
        if (!window_)
            build(std::move(closed));
        window_->present();
    }

  private:
    void build(std::function<void()> closed) {
        closed_ = std::move(closed);
        manager_ = std::make_shared<PresentationManager>();
        window_ = std::make_unique<Gtk::Window>();
        window_->set_name("qn-settings-window");
        window_->set_title(texts_.text("menu.settingsWindow.title"));
        window_->set_size_request(20, 0);
        restoreFrame();
        // An absent factory and one that returns null both lead to the plain label below.
        GtkWidget* content = content_ ? content_(manager_) : nullptr;
        if (content) {
            gtk_container_add(GTK_CONTAINER(window_->gobj()), content);
        } else {
            auto* label = Gtk::make_managed<Gtk::Label>("Quillary Coffer");
            window_->add(*label);
        }
        window_->show_all();
        // Set after the content is built, so the factory finds `dismiss` empty and the content has
        // to look it up when it wants to close. close() goes through the delete event, as the
        // title bar's button does.
        manager_->dismiss = [this] {
            if (window_)
                window_->close();
        };
        window_->signal_delete_event().connect([this](GdkEventAny*) {
            saveFrame();
            // Left to an idle callback because the window is still emitting this signal and must
            // not be freed under it. Returning false lets GTK carry on with its own closing.
            Glib::signal_idle().connect_once([this] { destroy(); });
            return false;
        });
        // Also covers a window hidden without a delete event. After a delete event this can queue
        // a second destroy(), which returns at once.
        window_->signal_hide().connect([this] {
            if (window_)
                Glib::signal_idle().connect_once([this] { destroy(); });
        });
    }

    void destroy() {
        if (!window_)
            return;
        // Moved out first, so isOpen() is already false and handlers that run during the teardown
        // see no window.
        auto window = std::move(window_);
        saveFrame(*window);
        // The content may still hold the manager, so the callback, which captures a bare `this`,
        // has to be emptied and not just let go.
        manager_->dismiss = nullptr;
        manager_.reset();
        window.reset();
        // Taken out before the call, so a callback that opens the window again can store a new
        // `closed_` without losing it.
        if (auto closed = std::exchange(closed_, nullptr))
            closed();
    }

    void saveFrame() {
        if (window_)
            saveFrame(*window_);
    }

    void saveFrame(Gtk::Window& window) {
        int x = 0, y = 0, width = 0, height = 0;
        window.get_position(x, y);
        window.get_size(width, height);
        defaults_->set(qn::PlistValue(qn::PlistValue::Dictionary{
                           {"x", x}, {"y", y}, {"width", width}, {"height", height}}),
                       kFrameKey);
    }

    void restoreFrame() {
        // Serves as the work area when no display or monitor is found; the default height then
        // comes to 600 - 64 = 536.
        Gdk::Rectangle area(0, 0, kWidth, kHeight);
        if (auto display = Gdk::Display::get_default()) {
            if (auto monitor = display->get_primary_monitor() ? display->get_primary_monitor()
                                                              : display->get_monitor(0))
                monitor->get_workarea(area);
        }
        int width = kWidth, height = kHeight;
        const auto frame = defaults_->dictionaryForKey(kFrameKey);
        const auto number = [&frame](const char* key) -> std::optional<int64_t> {
            if (!frame || !frame->contains(key))
                return std::nullopt;
            return frame->at(key).asInteger();
        };
        // Width and height count only as a pair; with one missing, both defaults apply.
        if (number("width") && number("height")) {
            width = static_cast<int>(*number("width"));
            height = static_cast<int>(*number("height"));
        }
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow. With a work area 768 high, a stored height of 900 becomes 768 - 64 =
        // 704.
        width = std::clamp(width, 20, std::max(20, area.get_width()));
        height = std::clamp(height, 1, std::max(1, area.get_height() - kTitleBarRoom));
        window_->set_default_size(width, height);
        if (number("x") && number("y")) {
            window_->move(static_cast<int>(*number("x")), static_cast<int>(*number("y")));
        } else {
            window_->set_position(Gtk::WIN_POS_CENTER);
        }
    }

    // Held by reference: the texts must outlive the host.
    const QNTexts& texts_;
    std::shared_ptr<QNKeyValueStore> defaults_;
    QNSettingsContentFactory content_;
    std::shared_ptr<PresentationManager> manager_;
    std::unique_ptr<Gtk::Window> window_;
    std::function<void()> closed_;
};

}  // namespace

std::shared_ptr<QNSettingsWindowHost> makeSettingsWindowHost(
    const QNTexts& texts, std::shared_ptr<QNKeyValueStore> defaults,
    QNSettingsContentFactory content) {
    return std::make_shared<SettingsWindowHost>(texts, std::move(defaults), std::move(content));
}
