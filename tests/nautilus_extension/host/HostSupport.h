#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the host tests need around the loaded module: the extension's log
// lines, turning the main loop, the private session bus, the fake agent and
// the GTK dialogs. Main thread only, except the log capture.

namespace host {

// Captures every line logged in the extension's domain (any thread); other
// domains go to the default writer. Call once, before the module loads.
void captureExtensionLog();
std::vector<std::string> extensionLog();
bool logged(const std::string& line);
bool loggedStartingWith(const std::string& prefix);
void clearExtensionLog();

// Turns the default main context until `done` holds. False after a long grace
// period, so a missing event fails the test instead of hanging it.
bool turnUntil(const std::function<bool()>& done);

// The agent's bus name on the session bus.
bool agentOnBus();
// Asks the bus daemon to read its service files again.
void reloadBus();
// The agent's activation file in $XDG_DATA_HOME/dbus-1/services, starting the
// fake agent with `arguments`; removing it leaves the agent unstartable.
void writeActivationFile(const std::string& fakeAgent, const std::string& arguments);
void removeActivationFile();
// Adds `variables` to the environment the bus gives the programs it starts.
void setActivationEnvironment(const std::map<std::string, std::string>& variables);
// Ends an agent that the bus started for a test (by the process id the bus
// reports) and waits for its name to go.
void endActivatedAgent();

// A fake agent started by the test; ends it on destruction.
class RunningFakeAgent {
  public:
    RunningFakeAgent(const std::string& fakeAgent, const std::vector<std::string>& arguments);
    ~RunningFakeAgent();
    RunningFakeAgent(const RunningFakeAgent&) = delete;
    RunningFakeAgent& operator=(const RunningFakeAgent&) = delete;
    bool started() const { return started_; }

  private:
    GSubprocess* process_ = nullptr;
    bool started_ = false;
};

// The calls a fake agent recorded: method name and, for DeleteFiles, the paths.
struct RecordedCall {
    std::string method;
    std::vector<std::string> paths;
};
std::vector<RecordedCall> recordedCalls(const std::string& recordFile);
// A call made by the test itself, to order what the fake agent records.
void callAgentActivate();

// The open message dialog whose primary text is `title`; null when none.
GtkWindow* openDialog(const std::string& title);
GtkWindow* firstOpenDialog();
bool anyDialogOpen();
std::string secondaryText(GtkWindow* dialog);
// The labels of the dialog's buttons (check buttons aside), in their order.
std::vector<std::string> buttonLabels(GtkWindow* dialog);
// The label of the dialog's default button; empty when it has none.
std::string defaultButtonLabel(GtkWindow* dialog);
// What the Return key does where the focus is not on a button: activates
// the dialog's default.
void pressEnter(GtkWindow* dialog);
void tickCheckbox(GtkWindow* dialog);
bool checkboxTicked(GtkWindow* dialog);
// Clicks the dialog's button labelled `label`; false when it has none.
bool clickButton(GtkWindow* dialog, const std::string& label);

}  // namespace host
