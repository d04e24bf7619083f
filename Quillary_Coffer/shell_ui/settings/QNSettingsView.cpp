/*
 * Builds the settings page as one scrolling GTK widget and keeps it in step with a
 * QNSettingsModel. The constructor creates the cards once, with most changeable texts left empty;
 * refresh() then copies the model's current values into them, at the start and whenever the model
 * calls back. User input travels the other way, mostly through later(), which defers the action to
 * the main queue, while the two pickers write to the settings directly. Since refresh() moves the
 * same switches and pickers the user does, updating_ marks its changes so that they are not
 * written back.
 */
#include "shell_ui/settings/QNSettingsView.h"

#include <array>

#include "core/config/QNSettingsManager.h"
#include "platform/MainQueue.h"
#include "shell_ui/settings/QNSettingsStyle.h"

namespace {

using namespace qn::settings_ui;

// Must match the height makeStyledButton requests, because refreshing the account button sets its
// width and height together.
constexpr int kButtonHeight = 26;

// Gives the position of a value in allCases, which is also its picker row. A value not in the list
// selects row 0.
template <class E>
int indexOf(E value) {
    const auto cases = qn::allCases<E>();
    for (size_t i = 0; i < cases.size(); ++i) {
        if (cases[i] == value)
            return static_cast<int>(i);
    }
    return 0;
}

void setClass(Gtk::Widget& widget, const char* name, bool on) {
    auto style = widget.get_style_context();
    if (on) {
        style->add_class(name);
    } else {
        style->remove_class(name);
    }
}

// The view is a managed widget, so its container decides when it dies. It shares ownership of the
// model, and its widget pointers refer to children owned by their boxes.
class SettingsView final : public Gtk::ScrolledWindow {
  public:
    SettingsView(std::shared_ptr<QNSettingsModel> model, QNSettingsTextResolver texts,
                 QNGtkSettingsPrompts* prompts, const std::filesystem::path& appIcon)
        : model_(std::move(model)), texts_(std::move(texts)), prompts_(prompts) {
        // Runs first so that the classes given to the widgets below have their rules; later views
        // find it already done.
        installStyle();
        set_name("qn-settings-view");
        get_style_context()->add_class("qn-settings-view");
        // A window shorter than its content (a laptop's screen) scrolls, with
        // a bar that stays in sight so that the user sees there is more.
        set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
        set_overlay_scrolling(false);
        auto* column = makeBox(Gtk::ORIENTATION_VERTICAL, 18);
        column->set_margin_start(24);
        column->set_margin_end(24);
        column->set_margin_bottom(40);
        // The header and card builders are not just layout: the cards store the child pointers
        // that refresh() uses without a null check. All of them must have run before the model is
        // started or refresh() is called.
        column->pack_start(*header(appIcon), Gtk::PACK_SHRINK);
        column->pack_start(*makeSection(text("settings.section.account"), *accountCard()),
                           Gtk::PACK_SHRINK);
        column->pack_start(*makeSection(text("settings.section.status"), *statusCard()),
                           Gtk::PACK_SHRINK);
        column->pack_start(*makeSection(text("settings.section.options"), *optionsCard()),
                           Gtk::PACK_SHRINK);
        column->pack_start(
            *makeSection(text("settings.section.recentActivity"), *recentActivityCard()),
            Gtk::PACK_SHRINK);
        column->pack_start(*makeSection(text("settings.section.version"), *versionCard()),
                           Gtk::PACK_SHRINK);
        add(*column);
        // Shows everything built so far except the statistics block, which opts out and is left to
        // refresh().
        show_all();
        if (prompts_)
            prompts_->setAnchor(GTK_WIDGET(gobj()));
        // The callback holds a bare this, so it must not outlive the view; the destructor's stop()
        // is its counterpart.
        model_->start([this] { refresh(); });
        // Fills the empty labels at once, without relying on start() to call back.
        refresh();
    }

    ~SettingsView() override {
        // The prompts can outlive the window, for example while a question is up, so the anchor is
        // cleared before this widget is gone.
        if (prompts_)
            prompts_->setAnchor(nullptr);
        model_->stop();
    }

  private:
    // For keys without arguments; texts that carry arguments are passed to texts_ directly.
    std::string text(const std::string& key) const { return texts_(QNSettingsText{key}); }

    // Actions that may ask the user run on a later turn of the main queue,
    // outside the widget's signal, and hold only the model: the window may
    // close while their question is up.
    void later(std::function<void(QNSettingsModel&)> action) {
        // If the model is gone when the task runs, lock() yields null and the press is dropped.
        // Otherwise the locked pointer keeps the model alive until the action returns, even if the
        // view is destroyed meanwhile.
        qn::MainQueue::post([weak = std::weak_ptr(model_), action = std::move(action)] {
            if (auto model = weak.lock())
                action(*model);
        });
    }

    Gtk::Widget* header(const std::filesystem::path& appIcon) {
        auto* box = makeBox(Gtk::ORIENTATION_VERTICAL, 14);
        box->set_margin_top(12);
        box->set_margin_bottom(2);
        box->set_halign(Gtk::ALIGN_CENTER);
        auto* icon = Gtk::make_managed<Gtk::Image>();
        try {
            // The last argument keeps the proportions, so 88 x 88 is a limit: a 176 x 88 picture
            // becomes 88 x 44. A missing or unreadable file throws and leads to the themed icon
            // below.
            icon->set(Gdk::Pixbuf::create_from_file(appIcon.string(), 88, 88, true));
        } catch (const Glib::Error&) {
            icon->set_from_icon_name("folder-remote", Gtk::ICON_SIZE_DIALOG);
            // The pixel size overrides the dialog icon size, so the fallback takes the same room
            // as the real icon.
            icon->set_pixel_size(88);
        }
        box->pack_start(*icon, Gtk::PACK_SHRINK);
        auto* title = makeLabel(text("settings.header.title"), {"qn-settings-title"});
        // makeLabel aligns text to the left, so the title has to be centred again.
        title->set_xalign(0.5);
        box->pack_start(*title, Gtk::PACK_SHRINK);
        return box;
    }

    Gtk::Widget* accountCard() {
        auto* row = makeBox(Gtk::ORIENTATION_HORIZONTAL, 8);
        accountDot_ = Gtk::make_managed<StatusDot>();
        accountText_ = makeLabel("", {"qn-text", "qn-secondary"});
        // The width and look are only starting values; each refresh sets them from the account
        // row, which asks for 75 when signed in and 67 when signed out.
        accountButton_ = makeStyledButton(75, false);
        accountButton_->set_name("qn-account-button");
        accountButton_->signal_clicked().connect(
            [this] { later([](QNSettingsModel& model) { model.accountButtonPressed(); }); });
        row->pack_start(*accountDot_, Gtk::PACK_SHRINK);
        row->pack_start(*accountText_, Gtk::PACK_SHRINK);
        row->pack_start(*makeSpacer(), Gtk::PACK_EXPAND_WIDGET);
        row->pack_start(*accountButton_, Gtk::PACK_SHRINK);
        return row;
    }

    // The status has a line of its own, as wide as the card, so that an
    // error is read whole (wrapped, never cut); the buttons are below it.
    Gtk::Widget* statusCard() {
        auto* column = makeBox(Gtk::ORIENTATION_VERTICAL, 12);
        auto* row = makeBox(Gtk::ORIENTATION_HORIZONTAL, 8);
        statusDot_ = Gtk::make_managed<StatusDot>();
        // StatusDot centres itself, which would place it halfway down a wrapped error. Top
        // alignment with a small margin keeps it beside the first line.
        statusDot_->set_valign(Gtk::ALIGN_START);
        statusDot_->set_margin_top(4);
        statusText_ = makeLabel("", {"qn-text"});
        statusText_->set_name("qn-status-text");
        statusText_->set_line_wrap(true);
        // Breaks between words where possible, but also inside a word too long for the line, such
        // as an address, which would otherwise force the card wider.
        statusText_->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
        statusText_->set_selectable(true);
        // A selectable label normally takes keyboard focus; this keeps it out of the focus order
        // while the mouse can still select the text for copying.
        statusText_->set_can_focus(false);
        statusText_->set_hexpand(true);
        row->pack_start(*statusDot_, Gtk::PACK_SHRINK);
        row->pack_start(*statusText_, Gtk::PACK_EXPAND_WIDGET);
        column->pack_start(*row, Gtk::PACK_SHRINK);
        auto* buttons = makeBox(Gtk::ORIENTATION_HORIZONTAL, 8);
        // Only the width and identity are used here; label, state and tooltip come with refresh().
        // Widgets are stored in the order of this list and later matched by index, so buttons()
        // must return the same order each time.
        for (const auto& button : model_->buttons()) {
            auto* widget = makeStyledButton(button.width, false);
            widget->set_name(std::string("qn-status-") + buttonName(button.button));
            // The identity is copied into the handler because the loop's button reference does not
            // outlive the loop.
            widget->signal_clicked().connect([this, which = button.button] {
                later([which](QNSettingsModel& model) { model.statusButtonPressed(which); });
            });
            buttons->pack_start(*widget, Gtk::PACK_SHRINK);
            statusButtons_.push_back(widget);
        }
        column->pack_start(*buttons, Gtk::PACK_SHRINK);
        statistics_ = makeBox(Gtk::ORIENTATION_VERTICAL, 12);
        statistics_->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
        auto* lines = makeBox(Gtk::ORIENTATION_VERTICAL, 6);
        // The loop variable is a reference to the array slot, so each new label is stored in
        // statisticsLines_ for refresh().
        for (auto& line : statisticsLines_) {
            line = makeLabel("", {"qn-text", "qn-secondary"});
            lines->pack_start(*line, Gtk::PACK_SHRINK);
        }
        statistics_->pack_start(*lines, Gtk::PACK_SHRINK);
        // Keeps the constructor's show_all() from revealing the block before refresh() has checked
        // the sign-in state. That call then skips the children too, so the lines and the separator
        // are shown by hand here; the block's own visibility decides whether they appear.
        statistics_->set_no_show_all(true);
        lines->show_all();
        statistics_->get_children().front()->show();
        column->pack_start(*statistics_, Gtk::PACK_SHRINK);
        return column;
    }

    // Gives the fixed suffix of the widget's name, independent of the translated label. An unknown
    // value gives an empty suffix.
    static const char* buttonName(QNStatusButton button) {
        switch (button) {
            case QNStatusButton::syncNow:
                return "sync-now";
            case QNStatusButton::pause:
                return "pause";
            case QNStatusButton::stop:
                return "stop";
            case QNStatusButton::reset:
                return "reset";
        }
        return "";
    }

    // The new switch is handed back through the toggle reference, which points at a member of the
    // view. No handler is connected here, so onSwitch must come after this call.
    Gtk::Box* switchRow(const std::string& label, Gtk::Switch*& toggle, const char* name) {
        auto* row = makeBox(Gtk::ORIENTATION_HORIZONTAL, 8);
        toggle = Gtk::make_managed<Gtk::Switch>();
        toggle->set_name(name);
        toggle->set_valign(Gtk::ALIGN_CENTER);
        row->pack_start(*makeLabel(label, {"qn-text"}), Gtk::PACK_SHRINK);
        row->pack_start(*makeSpacer(), Gtk::PACK_EXPAND_WIDGET);
        row->pack_start(*toggle, Gtk::PACK_SHRINK);
        return row;
    }

    // A switch the user moved shows the setting again before the write
    // (which may ask first) runs; the write's outcome redraws it. Both
    // follow the switch's own signal, which must not be re-entered.
    void onSwitch(Gtk::Switch& toggle, void (QNSettingsModel::*write)(bool)) {
        // The property changes for user moves and for set_active() alike, so the updating_ test is
        // what tells them apart.
        toggle.property_active().signal_changed().connect([this, &toggle, write] {
            if (updating_)
                return;
            // Read now, because refresh() puts the switch back to the stored setting. Stored off
            // and moved to on: wanted is true, the switch returns to off, and true is what gets
            // written.
            const bool wanted = toggle.get_active();
            // A lambda alone would not notice the view being destroyed; track_obj ties the idle
            // call to it, so a pending call is cancelled instead of using a dead this.
            Glib::signal_idle().connect_once(sigc::track_obj(
                [this, write, wanted] {
                    refresh();
                    later([write, wanted](QNSettingsModel& model) { (model.*write)(wanted); });
                },
                *this));
        });
    }

    // Like switchRow, it stores the new picker through the reference. The order of entries
    // matters, since row numbers are translated to and from enum positions; no row is selected
    // until refresh() chooses one.
    Gtk::Box* pickerRow(const std::string& label, Gtk::ComboBoxText*& picker, const char* name,
                        const std::vector<std::string>& entries) {
        auto* row = makeBox(Gtk::ORIENTATION_HORIZONTAL, 8);
        picker = Gtk::make_managed<Gtk::ComboBoxText>();
        picker->set_name(name);
        picker->set_valign(Gtk::ALIGN_CENTER);
        for (const auto& entry : entries)
            picker->append(entry);
        row->pack_start(*makeLabel(label, {"qn-text"}), Gtk::PACK_SHRINK);
        row->pack_start(*makeSpacer(), Gtk::PACK_EXPAND_WIDGET);
        row->pack_start(*picker, Gtk::PACK_SHRINK);
        return row;
    }

    Gtk::Widget* optionsCard() {
        auto* column = makeBox(Gtk::ORIENTATION_VERTICAL, 14);
        column->pack_start(*switchRow(text("settings.options.deleteCloudCopy"), deleteCopy_,
                                      "qn-delete-cloud-copy"),
                           Gtk::PACK_SHRINK);
        auto* twoWay = makeBox(Gtk::ORIENTATION_VERTICAL, 4);
        twoWay->pack_start(*switchRow(text("settings.options.bidirectionalSync"), twoWay_,
                                      "qn-bidirectional-sync"),
                           Gtk::PACK_SHRINK);
        // What each position does, not an alarm: shown in both.
        auto* help =
            makeLabel(text("settings.options.bidirectionalWarning"), {"qn-small", "qn-secondary"});
        help->set_name("qn-bidirectional-help");
        help->set_line_wrap(true);
        twoWay->pack_start(*help, Gtk::PACK_SHRINK);
        column->pack_start(*twoWay, Gtk::PACK_SHRINK);
        column->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
        std::vector<std::string> policies;
        // Rows are added in allCases order, the order that indexOf() and the change handler below
        // both rely on.
        for (auto policy : qn::allCases<QNConflictPolicy>())
            policies.push_back(text(std::string(labelKey(policy))));
        column->pack_start(*pickerRow(text("settings.options.conflictResolutionPolicy"), policy_,
                                      "qn-conflict-policy", policies),
                           Gtk::PACK_SHRINK);
        // The theme's names are fixed English words.
        column->pack_start(*pickerRow(text("settings.options.theme"), theme_, "qn-theme",
                                      {"System", "Day", "Night"}),
                           Gtk::PACK_SHRINK);
        onSwitch(*deleteCopy_, &QNSettingsModel::writeDeleteServerCopy);
        onSwitch(*twoWay_, &QNSettingsModel::writeBidirectionalSync);
        // Row -1 means no selection and must be kept from at(), where it would turn into a huge
        // index and throw. Unlike the switches, the choice is written within the signal itself,
        // with no deferral and no reset of the picker.
        policy_->signal_changed().connect([this] {
            if (!updating_ && policy_->get_active_row_number() >= 0) {
                model_->settings().setConflictPolicy(
                    qn::allCases<QNConflictPolicy>().at(policy_->get_active_row_number()));
            }
        });
        // The three literal names must line up with allCases<QNThemeMode>(): choosing row 1,
        // "Day", writes the second case. A new or reordered theme mode needs the same change in
        // that list.
        theme_->signal_changed().connect([this] {
            if (!updating_ && theme_->get_active_row_number() >= 0) {
                model_->settings().setThemeMode(
                    qn::allCases<QNThemeMode>().at(theme_->get_active_row_number()));
            }
        });
        return column;
    }

    Gtk::Widget* recentActivityCard() {
        auto* row = makeBox(Gtk::ORIENTATION_HORIZONTAL, 8);
        activityText_ = makeLabel("", {"qn-text"});
        auto* buttons = makeBox(Gtk::ORIENTATION_HORIZONTAL, 8);
        auto* view = makeStyledButton(60, false);
        view->set_name("qn-view-logs");
        view->set_label(text("settings.recentActivity.view"));
        // Viewing calls the model within the click, while clearing below goes through later().
        view->signal_clicked().connect([this] { model_->viewLogsPressed(); });
        auto* clear = makeStyledButton(60, false);
        clear->set_name("qn-clear-logs");
        clear->set_label(text("settings.recentActivity.clear"));
        clear->signal_clicked().connect(
            [this] { later([](QNSettingsModel& model) { model.clearLogsPressed(); }); });
        buttons->pack_start(*view, Gtk::PACK_SHRINK);
        buttons->pack_start(*clear, Gtk::PACK_SHRINK);
        row->pack_start(*activityText_, Gtk::PACK_SHRINK);
        row->pack_start(*makeSpacer(), Gtk::PACK_EXPAND_WIDGET);
        row->pack_start(*buttons, Gtk::PACK_SHRINK);
        return row;
    }

    Gtk::Widget* versionCard() {
        auto* column = makeBox(Gtk::ORIENTATION_VERTICAL, 12);
        // This card is filled once while building and refresh() does not touch it, so a version
        // that changed later would not show.
        auto* version = makeLabel(model_->version(), {"qn-text"});
        version->set_name("qn-version");
        version->set_selectable(true);
        column->pack_start(*version, Gtk::PACK_SHRINK);
        column->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
        auto* notice = makeLabel(text("settings.version.copyright"), {"qn-small", "qn-secondary"});
        notice->set_line_wrap(true);
        column->pack_start(*notice, Gtk::PACK_SHRINK);
        return column;
    }

    // Copies the whole model state into the widgets, so it can be called at any time and repeated.
    // It has to run on the main queue, like all GTK calls here.
    void refresh() {
        // Setting a switch or picker below emits the same signals as a user's change. Without the
        // flag, those handlers would send the values back to the settings as if the user had
        // chosen them.
        updating_ = true;
        refreshAccountAndStatus();
        const auto lines = statisticsLines(model_->statistics());
        // Stops at the shorter of the two lists; a label without a matching line keeps its earlier
        // text.
        for (size_t i = 0; i < statisticsLines_.size() && i < lines.size(); ++i)
            statisticsLines_[i]->set_text(texts_(lines[i]));
        // The statistics and their separator appear only while signed in; their texts are updated
        // even when hidden.
        statistics_->set_visible(model_->isAuthenticated());
        const auto& options = model_->options();
        deleteCopy_->set_active(options.deleteServerCopy());
        twoWay_->set_active(options.bidirectionalSync());
        // Selects the row by position in allCases, the reverse of what the picker's handler does.
        policy_->set_active(indexOf(model_->settings().conflictPolicy()));
        theme_->set_active(indexOf(model_->settings().themeMode()));
        activityText_->set_text(texts_(model_->recentActivityText()));
        updating_ = false;
    }

    void refreshAccountAndStatus() {
        const auto account = model_->account();
        accountDot_->set(account.dot);
        accountText_->set_text(texts_(account.text));
        accountButton_->set_label(texts_(account.button));
        // Sign in and sign out ask for different widths, so the request changes along with the
        // label.
        accountButton_->set_size_request(account.buttonWidth, kButtonHeight);
        setProminent(*accountButton_, account.buttonProminent);

        const auto status = model_->status();
        statusDot_->set(status.dot);
        statusText_->set_text(texts_(status.text));
        setClass(*statusText_, "qn-secondary", status.secondary);
        // The red dot serves as the error sign, so both an unreachable back end and a sync error
        // colour the text. Passing false removes the class again once the state recovers.
        setClass(*statusText_, "qn-error", status.dot == QNStatusDot::red);
        const auto buttons = model_->buttons();
        // Pairs the models with the widgets by index and stops at the shorter list.
        for (size_t i = 0; i < buttons.size() && i < statusButtons_.size(); ++i) {
            auto& widget = *statusButtons_[i];
            widget.set_label(texts_(buttons[i].label));
            widget.set_sensitive(buttons[i].enabled);
            setProminent(widget, buttons[i].active);
            // A button without a tooltip key, such as sync now, is left as it is; an earlier
            // tooltip would not be cleared here.
            if (buttons[i].tooltipKey) {
                widget.set_tooltip_text(text(*buttons[i].tooltipKey));
            }
        }
    }

    std::shared_ptr<QNSettingsModel> model_;
    QNSettingsTextResolver texts_;
    // Not owned, and null when the caller brought its own prompts; then no anchor is set.
    QNGtkSettingsPrompts* prompts_;
    // True only while refresh() runs; the switch and picker handlers ignore changes during that
    // time.
    bool updating_ = false;

    StatusDot* accountDot_ = nullptr;
    Gtk::Label* accountText_ = nullptr;
    Gtk::Button* accountButton_ = nullptr;
    StatusDot* statusDot_ = nullptr;
    Gtk::Label* statusText_ = nullptr;
    // In the order of the model's buttons(), which refreshing depends on.
    std::vector<Gtk::Button*> statusButtons_;
    Gtk::Box* statistics_ = nullptr;
    std::array<Gtk::Label*, 4> statisticsLines_{};
    Gtk::Switch* deleteCopy_ = nullptr;
    Gtk::Switch* twoWay_ = nullptr;
    Gtk::ComboBoxText* policy_ = nullptr;
    Gtk::ComboBoxText* theme_ = nullptr;
    Gtk::Label* activityText_ = nullptr;
};

}  // namespace

// Returns the C widget of a managed view: the caller should put it into a container, which then
// owns it and destroys the view with it.
GtkWidget* qnMakeSettingsView(QNSettingsDependencies dependencies, QNSettingsTextResolver texts,
                              std::filesystem::path appIcon, std::function<void()> dismiss) {
    QNGtkSettingsPrompts* gtkPrompts = nullptr;
    // GTK prompts are made only if the caller supplied none. The raw pointer is taken before the
    // shared one is moved into the dependencies, so that the view can anchor questions to itself.
    if (!dependencies.prompts) {
        // The resolver is copied here because the view still needs it; it is moved only at its
        // last use below.
        auto prompts = std::make_shared<QNGtkSettingsPrompts>(texts);
        gtkPrompts = prompts.get();
        dependencies.prompts = std::move(prompts);
    }
    auto model = QNSettingsModel::create(std::move(dependencies), std::move(dismiss));
    auto* view =
        Gtk::make_managed<SettingsView>(std::move(model), std::move(texts), gtkPrompts, appIcon);
    return GTK_WIDGET(view->gobj());
}
