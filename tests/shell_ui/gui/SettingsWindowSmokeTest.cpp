/*
 * Exercises the settings view, its window host and its GTK prompts on a real display, with fakes
 * behind them for the session, the sync, the logs and, in most tests, the user's answers. The
 * fixture hands the same shared objects to the view that the tests hold, so a test can change
 * state on one side and check it on the other. Widgets are looked up by their GTK names. Changes
 * that travel through the main queue need it to run before they can be checked, while changes to
 * the stored settings are checked straight away.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "ShownDialog.h"
#include "platform/MainQueue.h"
#include "shell_ui/SettingsFakes.h"
#include "shell_ui/settings/QNSettingsView.h"
#include "shell_ui/settings/QNSettingsWindow.h"
#include "shell_ui/texts/QNTexts.h"
#include "support/InMemoryKeyValueStore.h"

using namespace qn::testing;
using namespace std::chrono_literals;

namespace {

// Shows the key and its arguments in one string: key "a" with arguments "1" and "2" gives "<a 1
// 2>".
std::string resolve(const QNSettingsText& text) {
    std::string out = "<" + text.key;
    for (const auto& argument : text.arguments)
        out += " " + argument;
    return out + ">";
}

// Depth first, the root included; the first widget with the name wins. Null when there is none.
Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) {
    if (root.get_name() == name)
        return &root;
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
        for (auto* child : container->get_children()) {
            if (auto* found = findNamed(*child, name))
                return found;
        }
    }
    return nullptr;
}

// Throws instead of returning null, so that tests can use the result directly; GoogleTest reports
// an exception from a test body as a failure. A missing widget and one of another type end in the
// same error, since a dynamic_cast of null is null too.
template <class W>
W& named(Gtk::Widget& root, const std::string& name) {
    auto* widget = dynamic_cast<W*>(findNamed(root, name));
    if (widget == nullptr)
        throw std::runtime_error("no widget " + name);
    return *widget;
}

// Runs the main queue for the whole time given, as the condition never holds.
void settleSettings(std::chrono::milliseconds time = 30ms) {
    qn::MainQueue::runUntil([] { return false; }, time);
}

// GoogleTest builds a new fixture for each test, so the fakes and settings start fresh. The window
// is declared after the objects its view uses and is therefore destroyed before them.
class SettingsWindowSmokeTest : public ::testing::Test {
  protected:
    std::shared_ptr<FakeSettingsSession> session = std::make_shared<FakeSettingsSession>();
    std::shared_ptr<FakeSettingsSync> sync = std::make_shared<FakeSettingsSync>();
    std::shared_ptr<QNSettingsManager> settings = makeTestSettings();
    std::shared_ptr<FakeSettingsPrompts> prompts = std::make_shared<FakeSettingsPrompts>();
    std::unique_ptr<Gtk::Window> window;
    int dismissed = 0;

    // Turns the main queue until the user has been asked `count` times; the
    // answer's handling ends in the same turn.
    void asked(size_t count) {
        // The wait accepts more questions than expected, and the check after it then fails on a
        // surplus one.
        ASSERT_TRUE(qn::MainQueue::runUntil([&] { return prompts->asked.size() >= count; }, 10s));
        EXPECT_EQ(prompts->asked.size(), count);
    }

    // Each call wraps the fixture's own session, sync, settings and prompts, so what a test does
    // to them reaches the view. Only the log files are new each time.
    QNSettingsDependencies dependencies() {
        QNSettingsDependencies deps;
        deps.session = session;
        deps.sync = sync;
        deps.settings = settings;
        deps.logs = std::make_shared<FakeLogFiles>();
        deps.prompts = prompts;
        deps.statistics.allFiles = [] { return std::vector<QNFileRecord>(2); };
        return deps;
    }

    // Puts the view in a plain window of the test's own, without the window host. The view comes
    // as a C widget, hence the C call to add it; the window then owns it. The result is the root
    // for widget lookups by name.
    Gtk::Widget& open() {
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(486, 920);
        gtk_container_add(GTK_CONTAINER(window->gobj()),
                          qnMakeSettingsView(dependencies(), resolve, "/nonexistent/icon.svg",
                                             [this] { ++dismissed; }));
        window->show_all();
        settleSettings();
        return *window;
    }
};

TEST_F(SettingsWindowSmokeTest, SignedOutOnlyResetAndSignInAreOffered) {
    auto& root = open();
    EXPECT_FALSE(named<Gtk::Button>(root, "qn-status-sync-now").get_sensitive());
    EXPECT_FALSE(named<Gtk::Button>(root, "qn-status-pause").get_sensitive());
    EXPECT_FALSE(named<Gtk::Button>(root, "qn-status-stop").get_sensitive());
    EXPECT_TRUE(named<Gtk::Button>(root, "qn-status-reset").get_sensitive());
    EXPECT_EQ(named<Gtk::Button>(root, "qn-account-button").get_label(),
              "<settings.account.signIn>");
    // While signed out, the pause button is marked as the active state although it cannot be
    // pressed.
    EXPECT_TRUE(named<Gtk::Button>(root, "qn-status-pause")
                    .get_style_context()
                    ->has_class("qn-button-active"));

    // The open view must follow the session by itself: it is neither rebuilt nor shown again.
    session->authenticated.set(true);
    settleSettings();
    EXPECT_TRUE(named<Gtk::Button>(root, "qn-status-sync-now").get_sensitive());
    EXPECT_EQ(named<Gtk::Button>(root, "qn-account-button").get_label(),
              "<settings.account.signOut>");
    named<Gtk::Button>(root, "qn-status-sync-now").clicked();
    settleSettings();
    EXPECT_EQ(sync->calls, std::vector<std::string>{"sync"});
    EXPECT_TRUE(named<Gtk::Button>(root, "qn-status-sync-now")
                    .get_style_context()
                    ->has_class("qn-button-active"));
}

// A laptop's screen is 768 pixels high, a panel and the title bar included:
// the window opens shorter than that, and what does not fit is reached by
// scrolling (the version card is the last).
TEST_F(SettingsWindowSmokeTest, TheWindowFitsALaptopScreenAndScrollsToItsEnd) {
    const QNTexts texts([](const std::string& key) { return key; });
    const auto deps = dependencies();
    session->authenticated.set(true);
    // Set when the host calls the builder. The test needs the view itself to reach its toplevel
    // window and its scrolling.
    GtkWidget* content = nullptr;
    auto host = makeSettingsWindowHost(
        texts, std::make_shared<InMemoryKeyValueStore>(),
        [&](std::shared_ptr<PresentationManager>) {
            return content = qnMakeSettingsView(deps, resolve, "/nonexistent/icon.svg", [] {});
        });
    host->show([] {});
    settleSettings(100ms);
    ASSERT_NE(content, nullptr);
    auto* top = Glib::wrap(GTK_WINDOW(gtk_widget_get_toplevel(content)));
    int width = 0, height = 0;
    top->get_size(width, height);
    // 40 pixels for the title bar and 32 for the panel leave at most 696 of the 768 for the
    // window's content.
    EXPECT_LE(height + 40, 768 - 32);  // a title bar and a panel

    auto* scrolled = Glib::wrap(GTK_SCROLLED_WINDOW(content));
    auto adjustment = scrolled->get_vadjustment();
    // Unless the content is taller than the visible page there is nothing to scroll, and the
    // checks below would prove nothing.
    ASSERT_GT(adjustment->get_upper(), adjustment->get_page_size());
    EXPECT_TRUE(scrolled->get_vscrollbar()->get_visible());
    auto& version = named<Gtk::Label>(*scrolled, "qn-version");
    // The lower edge of the version label, measured from the top of the scrolled window. A value
    // above the window's height means that the label is out of sight below.
    const auto bottomOfVersion = [&] {
        int x = 0, y = 0;
        version.translate_coordinates(*scrolled, 0, version.get_allocated_height(), x, y);
        return y;
    };
    EXPECT_GT(bottomOfVersion(), height);
    // GTK limits the value to the upper bound minus the page size, so this scrolls exactly to the
    // end.
    adjustment->set_value(adjustment->get_upper());
    settleSettings();
    EXPECT_LE(bottomOfVersion(), scrolled->get_allocated_height());
    top->close();
    qn::MainQueue::runUntil([&host] { return !host->isOpen(); }, 5s);
}

TEST_F(SettingsWindowSmokeTest, AGuardedSwitchStaysOffUntilTheSheetIsConfirmed) {
    auto& root = open();
    auto& toggle = named<Gtk::Switch>(root, "qn-delete-cloud-copy");
    // The answers in the order they are used: the first question is refused, the second confirmed.
    prompts->deleteCloudCopy = {false, true};
    std::vector<bool> shownWhileAsked;
    // Runs while the question is open and notes where the switch stands. It must be off both
    // times, so the user never sees it on before having agreed.
    prompts->during = [&] { shownWhileAsked.push_back(toggle.get_active()); };

    toggle.set_active(true);
    asked(1);
    EXPECT_FALSE(toggle.get_active());
    EXPECT_FALSE(settings->deleteServerCopy());

    toggle.set_active(true);
    asked(2);
    EXPECT_TRUE(toggle.get_active());
    EXPECT_TRUE(settings->deleteServerCopy());

    // A change made elsewhere shows at once.
    settings->reset();
    EXPECT_FALSE(toggle.get_active());
    EXPECT_EQ(shownWhileAsked, (std::vector<bool>{false, false}));
}

TEST_F(SettingsWindowSmokeTest, PickersWriteAtOnceAndNightAppliesTheDarkLook) {
    std::vector<QNThemeMode> applied;
    // The applier is shared by all settings managers and holds a reference to this test's local
    // vector, so it has to be removed before the test ends.
    QNSettingsManager::setThemeApplier([&](QNThemeMode mode) { applied.push_back(mode); });
    auto& root = open();
    named<Gtk::ComboBoxText>(root, "qn-theme").set_active(2);
    named<Gtk::ComboBoxText>(root, "qn-conflict-policy").set_active(3);
    // The settings and their store are checked without running the queue, because picking an entry
    // writes at once. Only the theme's application arrives through the queue.
    EXPECT_EQ(settings->themeMode(), QNThemeMode::night);
    EXPECT_EQ(settings->conflictPolicy(), QNConflictPolicy::keepBoth);
    EXPECT_EQ(settings->defaults()->stringForKey("qnThemeMode"), "night");
    // Earlier tests may have left applications of their own on the queue.
    qn::MainQueue::runUntil(
        [&] { return !applied.empty() && applied.back() == QNThemeMode::night; }, 10s);
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied.back(), QNThemeMode::night);
    QNSettingsManager::setThemeApplier(nullptr);
}

TEST_F(SettingsWindowSmokeTest, SheetEnablesOnlyWithTheBoxTickedAndClosingItCancels) {
    // The real GTK prompts, not the fixture's fakes. Each call blocks until its dialog is
    // answered, so a timer set beforehand plays the user.
    QNGtkSettingsPrompts gtkPrompts(resolve);
    Gtk::Dialog* seen = nullptr;
    bool enableWasInsensitive = false;
    Glib::signal_timeout().connect_once(
        [&] {
            seen = qn::testing::shownDialog();
            ASSERT_NE(seen, nullptr);
            auto& enable = named<Gtk::Button>(*seen, "qn-sheet-enable");
            // Read before the box is ticked, as the tick is what enables the button.
            enableWasInsensitive = !enable.get_sensitive();
            for (auto* child : seen->get_content_area()->get_children()) {
                if (auto* box = dynamic_cast<Gtk::CheckButton*>(child))
                    box->set_active(true);
            }
            enable.clicked();
        },
        100);
    EXPECT_TRUE(gtkPrompts.confirmBidirectionalSync());
    EXPECT_TRUE(enableWasInsensitive);

    Glib::signal_timeout().connect_once(
        [] {
            if (auto* dialog = qn::testing::shownDialog())
                dialog->response(Gtk::RESPONSE_DELETE_EVENT);
        },
        100);
    // The close button's response counts as a refusal, just as Cancel does.
    EXPECT_FALSE(gtkPrompts.confirmDeleteCloudCopy());
}

}  // namespace
