/*
 * Puts the agent on the session bus and passes incoming calls to QNAgentRequests. The constructor
 * starts claiming the name; GIO then reports the connection, where the object is registered, and
 * afterwards whether the name was acquired or lost, which settles the outcome given to decided.
 * Each call travels as a shared PendingCall inside its reply callback, so it can be answered later
 * without touching State. GIO holds State as a raw pointer, so the destructor must detach the
 * object and the name before State goes away.
 */
#include "shell_ui/requests/QNAgentBus.h"

#include <gio/gio.h>

#include <string>
#include <vector>

#include "core/logging/QNLogger.h"
#include "shell_ui/requests/QNAgentRequests.h"

namespace {

// GDBus checks incoming calls against this description, so unknown methods and wrong argument
// types are turned away before onMethodCall runs. A method added here also needs a branch in
// State::call().
constexpr const char* kIntrospection = R"(<node>
  <interface name="com.qnsyncapp.agent">
    <method name="TriggerSync"/>
    <method name="DeleteFiles">
      <arg name="paths" type="as" direction="in"/>
      <arg name="deleted" type="u" direction="out"/>
      <arg name="received" type="u" direction="out"/>
    </method>
    <method name="Activate"/>
  </interface>
</node>)";

// Whatever is not notStarted maps to NoDeletePaths, here and in errorMessage(), so a new refusal
// needs its own case in both.
const char* errorName(QNRequestRefusal refusal) {
    return refusal == QNRequestRefusal::notStarted ? "com.qnsyncapp.agent.Error.NotStarted"
                                                   : "com.qnsyncapp.agent.Error.NoDeletePaths";
}

const char* errorMessage(QNRequestRefusal refusal) {
    return refusal == QNRequestRefusal::notStarted
               ? "The agent did not start and serves no requests."
               : "No path of the request lies inside the sync folder.";
}

// The invocation travels through the request queue; one reference is kept
// until it is answered.
struct PendingCall {
    explicit PendingCall(GDBusMethodInvocation* call) : invocation(call) {}
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    // Runs when the last reply callback is dropped. If none of them answered, the caller gets an
    // error now instead of waiting for its timeout.
    ~PendingCall() {
        if (invocation) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "com.qnsyncapp.agent.Error.NotStarted", "The agent stopped.");
        }
    }
    // GIO's return functions consume the invocation, so it may be answered only once. Taking it
    // leaves null behind, which keeps the destructor silent; a reply callback must therefore run
    // at most once.
    GDBusMethodInvocation* take() { return std::exchange(invocation, nullptr); }
    GDBusMethodInvocation* invocation;
};

void refuse(GDBusMethodInvocation* invocation, QNRequestRefusal refusal) {
    g_dbus_method_invocation_return_dbus_error(invocation, errorName(refusal),
                                               errorMessage(refusal));
}

std::vector<std::string> pathsOf(GVariant* parameters) {
    std::vector<std::string> paths;
    GVariantIter* iter = nullptr;
    const gchar* path = nullptr;
    g_variant_get(parameters, "(as)", &iter);
    // "&s" lends a pointer into the variant, so each path is copied before the parameters are
    // released with the call.
    while (g_variant_iter_next(iter, "&s", &path))
        paths.emplace_back(path);
    g_variant_iter_free(iter);
    return paths;
}

}  // namespace

struct QNAgentBus::State {
    std::shared_ptr<QNAgentRequests> requests;
    std::function<void(Ownership)> decided;
    guint ownerId = 0;
    guint registrationId = 0;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    bool hasDecided = false;

    void decide(Ownership ownership) {
        if (hasDecided)
            return;
        // Set before the callback runs, so an event arriving from inside it cannot report a second
        // outcome.
        hasDecided = true;
        decided(ownership);
    }

    void call(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        auto pending = std::make_shared<PendingCall>(invocation);
        const auto simpleReply = [pending](std::optional<QNRequestRefusal> refusal) {
            GDBusMethodInvocation* call = pending->take();
            if (refusal)
                refuse(call, *refusal);
            else
                g_dbus_method_invocation_return_value(call, nullptr);
        };
        const std::string name = method;
        if (name == "TriggerSync") {
            requests->triggerSync(simpleReply);
        } else if (name == "Activate") {
            requests->activate(simpleReply);
        } else if (name == "DeleteFiles") {
            requests->deleteFiles(
                pathsOf(parameters),
                [pending](std::variant<QNDeleteOutcome, QNRequestRefusal> outcome) {
                    GDBusMethodInvocation* call = pending->take();
                    if (const auto* refusal = std::get_if<QNRequestRefusal>(&outcome)) {
                        refuse(call, *refusal);
                        return;
                    }
                    const auto& counts = std::get<QNDeleteOutcome>(outcome);
                    // The two numbers follow the order of the out arguments, deleted then
                    // received. The call takes over the floating variant, so it needs no unref.
                    g_dbus_method_invocation_return_value(
                        call, g_variant_new("(uu)", counts.deleted, counts.received));
                });
        }
    }
};

namespace {

void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<QNAgentBus::State*>(data)->call(method, parameters, invocation);
}

const GDBusInterfaceVTable kVTable = {onMethodCall, nullptr, nullptr, {nullptr}};

void onBusAcquired(GDBusConnection* connection, const gchar*, gpointer data) {
    auto* state = static_cast<QNAgentBus::State*>(data);
    // GIO only lends the connection to this callback; the extra reference keeps it usable until
    // the destructor unregisters the object.
    state->connection = G_DBUS_CONNECTION(g_object_ref(connection));
    GError* error = nullptr;
    state->registrationId = g_dbus_connection_register_object(connection, QNAgentBus::objectPath,
                                                              state->node->interfaces[0], &kVTable,
                                                              state, nullptr, &error);
    // An id of 0 means registration failed, and the destructor tests for it before unregistering.
    if (state->registrationId == 0) {
        QNLogger::error(std::string("Could not serve the agent's requests on the bus: ") +
                        (error ? error->message : "unknown error"));
        g_clear_error(&error);
    }
}

void onNameAcquired(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<QNAgentBus::State*>(data)->decide(QNAgentBus::Ownership::owned);
}

void onNameLost(GDBusConnection* connection, const gchar*, gpointer data) {
    auto* state = static_cast<QNAgentBus::State*>(data);
    if (!state->hasDecided) {
        // Before any decision, a null connection means the bus could not be reached, while a valid
        // one means the name belongs to someone else. After a decision, a loss is only logged.
        state->decide(connection ? QNAgentBus::Ownership::takenByAnother
                                 : QNAgentBus::Ownership::noSessionBus);
        return;
    }
    QNLogger::warning("The agent lost its name on the session bus.");
}

}  // namespace

QNAgentBus::QNAgentBus(std::shared_ptr<QNAgentRequests> requests,
                       std::function<void(Ownership)> decided)
    : state_(std::make_shared<State>()) {
    state_->requests = std::move(requests);
    state_->decided = std::move(decided);
    state_->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // DO_NOT_QUEUE makes a taken name come back as lost at once, which lets a second agent learn
    // of the first instead of waiting for it to quit.
    state_->ownerId =
        g_bus_own_name(G_BUS_TYPE_SESSION, busName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                       onBusAcquired, onNameAcquired, onNameLost, state_.get(), nullptr);
}

QNAgentBus::~QNAgentBus() {
    // Unregistering first stops new calls from reaching State, and giving up the name then ends
    // the name events. Only after that are the connection and the description released.
    if (state_->registrationId != 0 && state_->connection)
        g_dbus_connection_unregister_object(state_->connection, state_->registrationId);
    g_bus_unown_name(state_->ownerId);
    if (state_->connection)
        g_object_unref(state_->connection);
    g_dbus_node_info_unref(state_->node);
}

// Blocks the calling thread until the answer or the timeout, and needs no QNAgentBus instance.
bool QNAgentBus::activateRunningAgent(int timeoutMs) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // NO_AUTO_START keeps the bus from launching an agent just to answer. An error reply also
    // comes back as null, so an agent that refuses with NotStarted counts as false too.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, busName, objectPath, interfaceName, "Activate", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}
