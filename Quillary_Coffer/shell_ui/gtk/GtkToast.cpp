// The network notice: an undecorated window that never takes focus or
// clicks, above other windows on every workspace, centred on the primary
// monitor with its bottom edge 80 px below the top of the work area. Where a
// compositor runs its opacity fades; elsewhere it simply shows and hides.
#include <gtkmm.h>

#include <algorithm>

#include "core/logging/QNLogger.h"
#include "shell_ui/gtk/QNGtkShell.h"
#include "shell_ui/texts/QNTexts.h"

namespace qn::gtk {
namespace {

constexpr int kFadeInMs = 300;
constexpr int kFadeOutMs = 1000;
// Interval of the fade timer. By integer division a fade-in has 300 / 16 = 18 steps and a fade-out
// 1000 / 16 = 62.
constexpr int kFrameMs = 16;

class GtkToast final : public QNToastView {
  public:
    explicit GtkToast(const QNTexts& texts) : texts_(texts) {}
    // The timer's callback holds `this`, so a running fade must end before the members go.
    ~GtkToast() override { fade_.disconnect(); }

    // The order matters: the content is set first because the measured size depends on it, and the
    // position depends on that size. A call during a fade-out reuses the window and turns the fade
    // round.
    void present(bool isConnected) override {
        ensureWindowCreated();
        icon_.set_from_icon_name(
            isConnected ? "network-wireless-symbolic" : "network-wireless-offline-symbolic",
            Gtk::ICON_SIZE_LARGE_TOOLBAR);
        label_.set_text(texts_.text(isConnected ? "connection.restored" : "connection.noInternet"));
        auto style = card_.get_style_context();
        // The window is reused, so the class of the previous state has to go, or both background
        // rules would match.
        style->remove_class(isConnected ? "qn-offline" : "qn-online");
        style->add_class(isConnected ? "qn-online" : "qn-offline");
        // Asks for the smallest size so that a shorter text can shrink the window again; GTK keeps
        // it as large as the card requires.
        window_->resize(1, 1);
        int width = 0;
        int height = 0;
        window_->get_preferred_width(width, width);
        window_->get_preferred_height(height, height);
        QNLogger::info("[ToastController] Resizing window to: " + std::to_string(width) + "x" +
                       std::to_string(height));
        place(width, height);
        window_->show();
        // Comes after show() because the GDK window that carries the input shape does not exist
        // until the widget is realised.
        passClicksThrough();
        fadeTo(1.0, kFadeInMs);
    }

    // Before the first present() there is no window, and nothing happens.
    void dismiss() override {
        if (window_)
            fadeTo(0.0, kFadeOutMs);
    }

  private:
    void ensureWindowCreated() {
        if (window_)
            return;
        QNLogger::info("[ToastController] Creating new NSWindow.");
        window_ = std::make_unique<Gtk::Window>(Gtk::WINDOW_TOPLEVEL);
        window_->set_name("qn-toast");
        window_->set_decorated(false);
        window_->set_resizable(false);
        window_->set_accept_focus(false);
        window_->set_focus_on_map(false);
        window_->set_keep_above(true);
        window_->set_skip_taskbar_hint(true);
        window_->set_skip_pager_hint(true);
        window_->set_type_hint(Gdk::WINDOW_TYPE_HINT_NOTIFICATION);
        window_->stick();
        card_.set_name("qn-toast-card");
        card_.set_spacing(12);
        // A see-through margin for the shadow only where a compositor can
        // show it; elsewhere the window is the card itself.
        if (window_->get_screen()->is_composited()) {
            // The visual has to be chosen before the window is realised, which first happens in
            // present().
            if (auto visual = window_->get_screen()->get_rgba_visual())
                gtk_widget_set_visual(GTK_WIDGET(window_->gobj()), visual->gobj());
            window_->set_app_paintable(true);
            card_.set_margin_start(10);
            card_.set_margin_end(10);
            card_.set_margin_top(10);
            card_.set_margin_bottom(10);
        }
        label_.set_name("qn-toast-label");
        card_.pack_start(icon_, Gtk::PACK_SHRINK);
        card_.pack_start(label_, Gtk::PACK_SHRINK);
        window_->add(card_);
        card_.show_all();
        // Starts invisible, so that the first fade-in has 0 to rise from.
        window_->set_opacity(0.0);
    }

    // With a work area at x 0, y 27, 1920 wide, a 300 x 60 window goes to x 810, y 47 and ends at
    // y 107. Without a primary monitor the first one is used; with none at all the window is not
    // moved.
    void place(int width, int height) {
        auto display = Gdk::Display::get_default();
        auto monitor = display ? display->get_primary_monitor() : Glib::RefPtr<Gdk::Monitor>();
        if (!monitor && display)
            monitor = display->get_monitor(0);
        if (!monitor)
            return;
        Gdk::Rectangle area;
        monitor->get_workarea(area);
        window_->move(area.get_x() + (area.get_width() - width) / 2, area.get_y() + 80 - height);
    }

    // An empty input shape: clicks reach whatever lies below.
    void passClicksThrough() {
        if (auto gdkWindow = window_->get_window()) {
            cairo_region_t* empty = cairo_region_create();
            gdk_window_input_shape_combine_region(gdkWindow->gobj(), empty, 0, 0);
            cairo_region_destroy(empty);
        }
    }

    // Stops the running fade first, so two timers never pull the opacity in different directions,
    // and starts from the present opacity, so a reversal does not jump. Dismissed at 0.5, the
    // window is at 0.25 after 31 of 62 steps.
    void fadeTo(double target, int durationMs) {
        fade_.disconnect();
        // Asked at each fade, since a compositor may start or stop while the agent runs.
        if (!window_->get_screen()->is_composited()) {
            window_->set_opacity(target);
            if (target == 0.0)
                window_->hide();
            return;
        }
        const double start = window_->get_opacity();
        const int steps = std::max(1, durationMs / kFrameMs);
        int step = 0;
        fade_ = Glib::signal_timeout().connect(
            [this, start, target, steps, step]() mutable {
                ++step;
                window_->set_opacity(start + (target - start) * step / steps);
                if (step < steps)
                    return true;
                // Hiding waits for the last step; a present() before that disconnects the timer,
                // and the window stays up. Returning false then removes the timer.
                if (target == 0.0)
                    window_->hide();
                return false;
            },
            kFrameMs);
    }

    // Held by reference: the texts must outlive this view.
    const QNTexts& texts_;
    std::unique_ptr<Gtk::Window> window_;
    Gtk::Box card_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Image icon_;
    Gtk::Label label_;
    sigc::connection fade_;
};

}  // namespace

std::shared_ptr<QNToastView> makeToastView(const QNTexts& texts) {
    return std::make_shared<GtkToast>(texts);
}

}  // namespace qn::gtk
