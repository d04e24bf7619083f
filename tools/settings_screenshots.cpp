// Saves PNGs of the settings window for review by eye: signed out, signed in
// (day and night, with its numbers, its top and the end of its scrolled
// content), with the back end not answering, with an error status, and its
// sheets and alerts. The window is the agent's own (its size and scrolling)
// on fakes of the services. Run on a display (scripts/screenshots.sh gives it
// a virtual one).
// Usage: qn-settings-screenshots OUTPUT-FOLDER
#include <gtkmm.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "ScreenshotShots.h"
#include "core/config/QNBundle.h"
#include "platform/MainQueue.h"
#include "shell_ui/SettingsFakes.h"
#include "shell_ui/settings/QNGtkSettingsPrompts.h"
#include "shell_ui/settings/QNSettingsView.h"
#include "shell_ui/settings/QNSettingsWindow.h"
#include "shell_ui/texts/QNTexts.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/StubAPIService.h"

namespace fs = std::filesystem;
using namespace qn::testing;

namespace {

// Set once by main before the first scene; both wrappers below read it, so neither may run
// earlier.
fs::path output;

void shoot(const std::string& name) {
    qn::screenshots::shoot(output, name);
}

// `show` has to block in the dialog's own loop, because the picture is taken by a timer that fires
// inside it. It returns once that timer has closed the dialog, so calls can simply follow one
// another.
void shootModal(const std::string& name, const std::function<void()>& show) {
    qn::screenshots::shootModal(output, name, show);
}

// Answers at once with fixed figures, so the numbers in the pictures are the same on every run.
// The paging arguments and the stop token are ignored: each call returns the complete list as one
// page.
class SampleCloud final : public StubAPIService {
  public:
    QNStorageFigures fetchStorageUsage(std::stop_token) override {
        return {1'234'000'000, 5'000'000'000};
    }
    QNListingPage fetchCofferDocuments(const std::string&, int64_t, int64_t,
                                       std::stop_token) override {
        QNListingPage page;
        for (int i = 0; i < 42; ++i) {
            CofferDocument document;
            document.id = "d" + std::to_string(i);
            // Items d0 to d4 become projects and d5 to d41 plain documents, so 5 projects and 37
            // documents.
            document.objectType = i < 5 ? "project" : "document";
            page.documents.push_back(document);
        }
        return page;
    }
    QNListingPage fetchProjectContents(const std::string& id, int64_t, int64_t,
                                       std::stop_token) override {
        QNListingPage page;
        for (int i = 0; i < 7; ++i) {
            CofferDocument document;
            // The project's id is the prefix, which keeps ids distinct between projects: d0 holds
            // d0-0 to d0-6, d1 holds d1-0 to d1-6. Opening all five projects once adds 35
            // documents to the 37 above.
            document.id = id + "-" + std::to_string(i);
            document.objectType = "document";
            page.documents.push_back(document);
        }
        return page;
    }
};

// Fails both calls that SampleCloud answers, with the same error, so no figure can come from
// either of them.
class UnreachableCloud final : public StubAPIService {
  public:
    QNStorageFigures fetchStorageUsage(std::stop_token) override { throw unanswered(); }
    QNListingPage fetchCofferDocuments(const std::string&, int64_t, int64_t,
                                       std::stop_token) override {
        throw unanswered();
    }

  private:
    static QNError unanswered() {
        return QNError("NSURLErrorDomain", -1, "Couldn't connect to server");
    }
};

// One open settings window with the fakes behind it. The fakes are shared with the window's
// dependencies, so a scene can change a status while the window is open and have the next picture
// show it.
struct Scene {
    std::shared_ptr<FakeSettingsSession> session = std::make_shared<FakeSettingsSession>();
    std::shared_ptr<FakeSettingsSync> sync = std::make_shared<FakeSettingsSync>();
    std::shared_ptr<QNSettingsManager> settings = makeTestSettings();
    std::shared_ptr<QNSettingsWindowHost> window;
    // The content of the open window (a scrolled window).
    GtkWidget* content = nullptr;

    // Closing goes through the event loop, so events are pumped until the host reports the window
    // closed, for at most 20 rounds so that a window that stays open can't hang the tool. Pictures
    // cover the whole screen, so a window left behind could appear in the next scene.
    ~Scene() {
        if (content) {
            gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(content)));
            for (int i = 0; i < 20 && window->isOpen(); ++i) {
                while (Gtk::Main::events_pending())
                    Gtk::Main::iteration(false);
            }
        }
    }

    // Scrolls the content to its end (`toEnd`) or back to its start.
    void scroll(bool toEnd) {
        auto* scrolled = Glib::wrap(GTK_SCROLLED_WINDOW(content));
        auto adjustment = scrolled->get_vadjustment();
        // GTK clamps the value to the upper bound less the page size, so passing the upper bound
        // lands on the last page: with 1500 of content and a page of 700 it stops at 800. The
        // bounds are known only after layout, so call this after a shoot.
        adjustment->set_value(toEnd ? adjustment->get_upper() : adjustment->get_lower());
    }
};

// The defaults describe the ordinary case; a scene names only what differs from it.
struct Options {
    bool signedIn = true;
    bool reachable = true;
};

// The settings window as the agent builds it (its size and scrolling
// included), on fakes of the services, on a 1366 x 768 laptop screen.
std::unique_ptr<Scene> openWindow(const QNTexts& table, const QNSettingsTextResolver& texts,
                                  std::shared_ptr<const QNBundle> bundle, const fs::path& icon,
                                  const fs::path& logs, Options options) {
    // On the heap, so that the address captured by the builder below stays valid when the scene is
    // returned.
    auto scene = std::make_unique<Scene>();
    scene->session->authenticated.set(options.signedIn);
    if (!options.reachable)
        scene->session->backend.set({false, "http://127.0.0.1:8080"});
    QNSettingsDependencies deps;
    deps.session = scene->session;
    deps.sync = scene->sync;
    deps.settings = scene->settings;
    deps.bundle = std::move(bundle);
    auto logFiles = std::make_shared<FakeLogFiles>();
    logFiles->folder = logs;
    deps.logs = logFiles;
    deps.statistics.allFiles = [] {
        std::vector<QNFileRecord> records(60);
        // Every sixth record has no extension: /sync/file0, /sync/file6 and so on to /sync/file54.
        // That makes 10 names without one and 50 ending in .txt.
        for (size_t i = 0; i < records.size(); ++i)
            records[i].path = "/sync/file" + std::to_string(i) + (i % 6 ? ".txt" : "");
        return records;
    };
    if (options.reachable)
        deps.statistics.api = std::make_shared<SampleCloud>();
    else
        deps.statistics.api = std::make_shared<UnreachableCloud>();
    scene->window = makeSettingsWindowHost(
        table, std::make_shared<InMemoryKeyValueStore>(),
        [raw = scene.get(), deps, texts, icon](std::shared_ptr<PresentationManager>) {
            // Kept as well as returned: scrolling, anchoring the prompts and closing the window
            // all start from this widget.
            raw->content = qnMakeSettingsView(deps, texts, icon, [] {});
            return raw->content;
        });
    scene->window->show([] {});
    return scene;
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    const auto folder = qn::screenshots::start(argc, argv, "qn-settings-screenshots", exitCode);
    if (!folder)
        return exitCode;
    output = *folder;
    const auto agent = qn::screenshots::agentFolder();
    auto bundle = std::make_shared<QNBundle>(agent);
    const QNTexts table(bundle);
    // Holds the table by reference, so the table is declared first and lives until main ends.
    const QNSettingsTextResolver texts = [&table](const QNSettingsText& text) {
        return table.format(text.key, text.arguments);
    };
    const fs::path icon = agent / "images/AppIcon.svg";
    const fs::path logs = output / "sample-logs";
    fs::create_directories(logs);
    // Three empty files, one per day, to fill the log folder; the clear-logs alert below is given
    // the same count.
    for (const char* day : {"2026-03-01", "2026-03-02", "2026-03-03"})
        std::fclose(
            std::fopen((logs / ("QNCofferSync_" + std::string(day) + ".log")).c_str(), "w"));

    {
        // Each scene has its own block, so its destructor closes the window before the next one
        // opens.
        auto scene = openWindow(table, texts, bundle, icon, logs, {.signedIn = false});
        shoot("settings-signed-out");
    }
    {
        auto scene = openWindow(table, texts, bundle, icon, logs, {.reachable = false});
        // Set after the window is open; the event pumping in shoot gives the view time to redraw.
        scene->sync->status.set(QNSyncStatus::error("Sync failed."));
        shoot("settings-unreachable");
    }
    {
        auto scene = openWindow(table, texts, bundle, icon, logs, {});
        shoot("settings-signed-in");
        scene->scroll(true);
        shoot("settings-signed-in-end");
        // Back to the top, so that the later pictures of this window start from the same position
        // as the first.
        scene->scroll(false);
        QNGtkSettingsPrompts prompts(texts);
        prompts.setAnchor(scene->content);
        // The answer is dropped in all these calls: only the picture matters, and the timer
        // dismisses the dialog with a delete-event response.
        shootModal("settings-sheet-two-way", [&] { prompts.confirmBidirectionalSync(); });
        shootModal("settings-sheet-delete-copy", [&] { prompts.confirmDeleteCloudCopy(); });
        shootModal("settings-alert-sign-out", [&] { prompts.confirmSignOut(); });
        shootModal("settings-alert-clear-logs", [&] { prompts.confirmClearLogs(3); });
        shootModal("settings-alert-reset", [&] { prompts.confirmReset(); });
        scene->sync->status.set(QNSyncStatus::error(
            "3 folder(s) failed to sync: Reports, Photos 2024, Drafts (the server answered 503)"));
        shoot("settings-error");
        // Replaces the error, so the night pictures show a sync in progress instead.
        scene->sync->status.set(QNSyncStatus::syncing());
        // This setting applies to the whole process, not to one window, so it is put back once the
        // night pictures are taken.
        Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = true;
        shoot("settings-signed-in-night");
        shootModal("settings-sheet-two-way-night", [&] { prompts.confirmBidirectionalSync(); });
        Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = false;
    }
    // The sample logs lie inside the output folder and are removed so that only the pictures
    // remain from this run.
    fs::remove_all(logs);
    return 0;
}
