/*
 * Gives the host tests their view of everything around the module: captured log lines, the session
 * bus, the fake agent's process and record, and the open GTK dialogs. Most waiting goes through
 * turnUntil, which runs the default main context in the test's own thread, so the module's
 * callbacks and dialogs make progress while a test waits. The bus helpers share one connection and
 * talk to the bus daemon synchronously. The dialog helpers search the live widget tree on each
 * call and return borrowed pointers, valid only while the dialog exists. The captured lines are
 * the one state that other threads may touch, and a mutex guards them.
 */
#include "HostSupport.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace host {

namespace {

constexpr const char* agentName = "com.qnsyncapp.agent";

// Guards lines, because GLib calls the log writer on whichever thread logs.
std::mutex logMutex;
std::vector<std::string> lines;

// Picks the domain and message out of the structured fields, whose order is not fixed. A line of
// the extension is stored and then still passed to the default writer, so it also shows in the
// test output.
GLogWriterOutput writer(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    const char* domain = nullptr;
    const char* message = nullptr;
    for (gsize i = 0; i < count; ++i) {
        if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0)
            domain = static_cast<const char*>(fields[i].value);
        else if (g_strcmp0(fields[i].key, "MESSAGE") == 0)
            message = static_cast<const char*>(fields[i].value);
    }
    if (g_strcmp0(domain, "QuillaryCofferSync") == 0 && message) {
        std::lock_guard lock(logMutex);
        lines.emplace_back(message);
    }
    return g_log_writer_default(level, fields, count, data);
}

// Connects on first use and keeps that connection for the life of the process; callers must not
// unref it.
GDBusConnection* bus() {
    static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return connection;
}

// Takes over floating parameters and returns a reply that the caller must unref. It is null when
// the call fails or the reply has another type than replyType; the error itself is dropped.
GVariant* callBusDaemon(const char* method, GVariant* parameters, const char* replyType) {
    return g_dbus_connection_call_sync(
        bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        parameters, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
}

std::filesystem::path activationFile() {
    return std::filesystem::path(g_get_user_data_dir()) / "dbus-1" / "services" /
           (std::string(agentName) + ".service");
}

// Goes depth first, parent before children and siblings in order, so buttons come out in the order
// of the widget tree.
void collectWidgets(GtkWidget* root, std::vector<GtkWidget*>& into) {
    into.push_back(root);
    for (GtkWidget* child = gtk_widget_get_first_child(root); child;
         child = gtk_widget_get_next_sibling(child))
        collectWidgets(child, into);
}

std::vector<GtkWidget*> widgetsOf(GtkWindow* window) {
    std::vector<GtkWidget*> widgets;
    collectWidgets(GTK_WIDGET(window), widgets);
    return widgets;
}

// Only visible message dialogs count, so a hidden one is as good as closed to the tests.
std::vector<GtkWindow*> openDialogs() {
    std::vector<GtkWindow*> dialogs;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
        if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)))
            dialogs.push_back(window);
        // The list model hands out a reference for each item. It is dropped here, and the returned
        // pointers live on GTK's own hold on its toplevels, so use them before the dialog is
        // destroyed.
        g_object_unref(window);
    }
    return dialogs;
}

GtkCheckButton* checkboxOf(GtkWindow* dialog) {
    for (GtkWidget* widget : widgetsOf(dialog)) {
        if (GTK_IS_CHECK_BUTTON(widget))
            return GTK_CHECK_BUTTON(widget);
    }
    return nullptr;
}

}  // namespace

void captureExtensionLog() {
    // GLib accepts a writer function only once per process.
    g_log_set_writer_func(writer, nullptr, nullptr);
}

std::vector<std::string> extensionLog() {
    // The copy is made under the lock, so callers can search it while other threads go on logging.
    std::lock_guard lock(logMutex);
    return lines;
}

// Matches the whole line; use loggedStartingWith where the end of a message varies, as with error
// texts.
bool logged(const std::string& line) {
    const auto all = extensionLog();
    return std::find(all.begin(), all.end(), line) != all.end();
}

bool loggedStartingWith(const std::string& prefix) {
    const auto all = extensionLog();
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
}

void clearExtensionLog() {
    std::lock_guard lock(logMutex);
    lines.clear();
}

// The condition is tested first, so one that already holds returns without running any events.
// Otherwise all pending events are dispatched without blocking, then the condition is tested again
// after a pause of one millisecond. The limit is 60 seconds, checked between rounds, so a handler
// that blocks can exceed it.
bool turnUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(1000);
    }
    return true;
}

// A failed call to the bus daemon counts as no agent.
bool agentOnBus() {
    GVariant* reply = callBusDaemon("NameHasOwner", g_variant_new("(s)", agentName), "(b)");
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

void reloadBus() {
    if (GVariant* reply = callBusDaemon("ReloadConfig", nullptr, "()"))
        g_variant_unref(reply);
}

void writeActivationFile(const std::string& fakeAgent, const std::string& arguments) {
    std::filesystem::create_directories(activationFile().parent_path());
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the daemon is told to read it. The arguments go into the Exec line as they stand,
    // separated by spaces.
    std::ofstream(activationFile()) << "[D-BUS Service]\nName=" << agentName
                                    << "\nExec=" << fakeAgent << " " << arguments << "\n";
    reloadBus();
}

// Removing a file that is not there is no error, so this can be called without knowing whether a
// test wrote one.
void removeActivationFile() {
    std::filesystem::remove(activationFile());
    reloadBus();
}

// The daemon keeps these values for every program it starts later; nothing here takes them back
// after a test.
void setActivationEnvironment(const std::map<std::string, std::string>& variables) {
    GVariantBuilder environment;
    g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : variables)
        g_variant_builder_add(&environment, "{ss}", name.c_str(), value.c_str());
    if (GVariant* reply = callBusDaemon("UpdateActivationEnvironment",
                                        g_variant_new("(a{ss})", &environment), "()"))
        g_variant_unref(reply);
}

// With no owner the reply is null and the wait ends at once.
void endActivatedAgent() {
    GVariant* reply =
        callBusDaemon("GetConnectionUnixProcessID", g_variant_new("(s)", agentName), "(u)");
    if (reply) {
        guint32 pid = 0;
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
        // A process id of 0 would signal the test's own process group, and 1 is the init process.
        if (pid > 1)
            ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    turnUntil([] { return !agentOnBus(); });
}

// Expects the name to be free beforehand: agentOnBus cannot tell which process owns it. When the
// spawn fails or the name does not appear in time, started() stays false, which tests must check.
RunningFakeAgent::RunningFakeAgent(const std::string& fakeAgent,
                                   const std::vector<std::string>& arguments) {
    std::vector<const char*> argv{fakeAgent.c_str()};
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());
    // g_subprocess_newv needs a null at the end. The other entries borrow from the strings passed
    // in, which outlive the call.
    argv.push_back(nullptr);
    process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, nullptr);
    started_ = process_ && turnUntil([] { return agentOnBus(); });
}

// Returns only when the process has ended and the bus has dropped the name, so the next agent can
// take it at once.
RunningFakeAgent::~RunningFakeAgent() {
    if (!process_)
        return;
    g_subprocess_send_signal(process_, SIGTERM);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
    turnUntil([] { return !agentOnBus(); });
}

// Reads back what the fake agent's record function wrote. The line DeleteFiles (['/x/a', '/x/b'],)
// splits at its first space into the method and a text that parses as (as), giving two paths. A
// missing file gives no calls, and a DeleteFiles line that does not parse stays in the list with
// no paths.
std::vector<RecordedCall> recordedCalls(const std::string& recordFile) {
    std::vector<RecordedCall> calls;
    std::ifstream in(recordFile);
    std::string line;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        RecordedCall call{line.substr(0, space), {}};
        if (call.method == "DeleteFiles") {
            GVariant* parameters = g_variant_parse(G_VARIANT_TYPE("(as)"), line.c_str() + space + 1,
                                                   nullptr, nullptr, nullptr);
            if (parameters) {
                const gchar** paths = nullptr;
                g_variant_get(parameters, "(^a&s)", &paths);
                for (const gchar** p = paths; p && *p; ++p)
                    call.paths.emplace_back(*p);
                g_free(paths);
                g_variant_unref(parameters);
            }
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

// Waits for the reply, and the fake agent records before it replies, so the line is in the file on
// return. The flag keeps the bus from starting an agent just for this call.
void callAgentActivate() {
    GVariant* reply = g_dbus_connection_call_sync(
        bus(), agentName, "/com/qnsyncapp/agent", "com.qnsyncapp.agent", "Activate", nullptr,
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
}

GtkWindow* openDialog(const std::string& title) {
    for (GtkWindow* dialog : openDialogs()) {
        gchar* text = nullptr;
        g_object_get(dialog, "text", &text, nullptr);
        const bool matches = text && title == text;
        g_free(text);
        if (matches)
            return dialog;
    }
    return nullptr;
}

bool anyDialogOpen() {
    return !openDialogs().empty();
}

GtkWindow* firstOpenDialog() {
    const auto dialogs = openDialogs();
    return dialogs.empty() ? nullptr : dialogs.front();
}

std::string secondaryText(GtkWindow* dialog) {
    gchar* text = nullptr;
    g_object_get(dialog, "secondary-text", &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

std::vector<std::string> buttonLabels(GtkWindow* dialog) {
    std::vector<std::string> labels;
    for (GtkWidget* widget : widgetsOf(dialog)) {
        // The test for check buttons keeps the tick box out whatever its class derives from. A
        // button without a text gives an empty label, so positions stay true.
        if (GTK_IS_BUTTON(widget) && !GTK_IS_CHECK_BUTTON(widget)) {
            const char* text = gtk_button_get_label(GTK_BUTTON(widget));
            labels.push_back(text ? text : "");
        }
    }
    return labels;
}

std::string defaultButtonLabel(GtkWindow* dialog) {
    GtkWidget* widget = gtk_window_get_default_widget(dialog);
    if (!widget || !GTK_IS_BUTTON(widget))
        return {};
    const char* text = gtk_button_get_label(GTK_BUTTON(widget));
    return text ? text : "";
}

void pressEnter(GtkWindow* dialog) {
    // Activates the window's own action, so it works without keyboard focus or real key events.
    gtk_widget_activate_action(GTK_WIDGET(dialog), "default.activate", nullptr);
}

// Does nothing when the dialog has no check button; checkboxTicked then reports false.
void tickCheckbox(GtkWindow* dialog) {
    if (GtkCheckButton* checkbox = checkboxOf(dialog))
        gtk_check_button_set_active(checkbox, TRUE);
}

bool checkboxTicked(GtkWindow* dialog) {
    GtkCheckButton* checkbox = checkboxOf(dialog);
    return checkbox && gtk_check_button_get_active(checkbox);
}

bool clickButton(GtkWindow* dialog, const std::string& label) {
    for (GtkWidget* widget : widgetsOf(dialog)) {
        if (GTK_IS_BUTTON(widget) && !GTK_IS_CHECK_BUTTON(widget)) {
            const char* text = gtk_button_get_label(GTK_BUTTON(widget));
            if (text && label == text) {
                // The handlers run inside this call and may destroy the dialog. The return right
                // after it matters, because the remaining widget pointers may be dead by then.
                g_signal_emit_by_name(widget, "clicked");
                return true;
            }
        }
    }
    return false;
}

}  // namespace host
