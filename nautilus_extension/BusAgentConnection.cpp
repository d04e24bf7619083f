/*
 * Carries the two agent requests as asynchronous D-Bus calls, each step continuing in the callback
 * of the one before. Both first get the session bus; a sync then calls the agent directly, while a
 * deletion first checks that the agent is there and asks the bus to start it. GLib delivers the
 * callbacks through the main context of the calling thread, so that thread must run a main loop.
 * Without a bus the request ends with an error; a failed start is only logged, and the agent call
 * that follows reports the outcome.
 */
#include "nautilus_extension/BusAgentConnection.h"

#include <gio/gio.h>

#include <memory>

namespace quillary_sync {

namespace {

constexpr const char* busDaemon = "org.freedesktop.DBus";
constexpr const char* busDaemonPath = "/org/freedesktop/DBus";

using Bus = std::shared_ptr<GDBusConnection>;
using Reply = std::shared_ptr<GVariant>;

// Copies what it needs; the caller still owns `error` and frees it. An error sent by the other
// side is named by its D-Bus name, one raised locally by its GLib domain.
AgentError errorOf(GError* error) {
    AgentError result;
    if (gchar* remote = g_dbus_error_get_remote_error(error)) {
        result.name = remote;
        g_free(remote);
        // Removes the prefix with the error's name that GDBus puts before the text, so the message
        // must be read after this.
        g_dbus_error_strip_remote_error(error);
    } else {
        result.name = g_quark_to_string(error->domain);
    }
    result.message = error->message;
    return result;
}

// Runs `next` with the session bus, or with the error of reaching it.
void withSessionBus(std::function<void(Bus, std::optional<AgentError>)> next) {
    using Next = std::function<void(Bus, std::optional<AgentError>)>;
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            // GLib passes only a raw pointer, so the continuation travels on the heap. Taking it
            // back into a unique_ptr frees it on both paths, after it has run.
            std::unique_ptr<Next> next(static_cast<Next*>(data));
            GError* error = nullptr;
            GDBusConnection* bus = g_bus_get_finish(result, &error);
            if (!bus) {
                AgentError failure = errorOf(error);
                g_error_free(error);
                (*next)(nullptr, std::move(failure));
                return;
            }
            (*next)(Bus(bus, &g_object_unref), std::nullopt);
        },
        new Next(std::move(next)));
}

// One asynchronous method call; `done` gets the reply or the error.
void call(const Bus& bus, const char* destination, const char* path, const char* interface,
          const char* method, GVariant* parameters, const char* replyType, GDBusCallFlags flags,
          int timeoutMs, std::function<void(Reply, std::optional<AgentError>)> done) {
    using Done = std::function<void(Reply, std::optional<AgentError>)>;
    // `parameters` may be a fresh floating variant: the call takes it over, so callers do not
    // release it. Null stands for no arguments.
    g_dbus_connection_call(
        bus.get(), destination, path, interface, method, parameters, G_VARIANT_TYPE(replyType),
        flags, timeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            GError* error = nullptr;
            // GDBus checks the reply against `replyType` and turns a mismatch into an error, so
            // callers can unpack a reply without checking its type.
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!reply) {
                AgentError failure = errorOf(error);
                g_error_free(error);
                (*done)(nullptr, std::move(failure));
                return;
            }
            (*done)(Reply(reply, &g_variant_unref), std::nullopt);
        },
        new Done(std::move(done)));
}

// Finds the agent on the bus and, when it is absent, asks the bus to start it
// through its activation file; then runs `next` whatever the outcome.
void ensureMainAppIsRunning(const Bus& bus, const ExtensionLog& log, std::function<void()> next) {
    call(bus, busDaemon, busDaemonPath, busDaemon, "NameHasOwner",
         g_variant_new("(s)", BusAgentConnection::busName), "(b)", G_DBUS_CALL_FLAGS_NONE, -1,
         [bus, log, next = std::move(next)](Reply reply, std::optional<AgentError> error) {
             // g_variant_get writes a whole gboolean, which is wider than a C++ bool. It stays
             // FALSE when the query failed, so a start is attempted in that case too.
             gboolean running = FALSE;
             if (reply)
                 g_variant_get(reply.get(), "(b)", &running);
             if (running) {
                 log.info("Main app is already running");
                 next();
                 return;
             }
             if (error)
                 log.error("Could not ask the session bus for the main app: " + error->message);
             log.info("Main app not running. Attempting to launch...");
             log.info(std::string("Launching main app at: ") + BusAgentConnection::busName);
             // The bus also answers with success when the service is already running, so an agent
             // that appeared since the check does no harm. G_MAXINT means no timeout, which leaves
             // a slow start to the bus's own limit.
             call(bus, busDaemon, busDaemonPath, busDaemon, "StartServiceByName",
                  g_variant_new("(su)", BusAgentConnection::busName, 0u), "(u)",
                  G_DBUS_CALL_FLAGS_NONE, G_MAXINT,
                  [log, next](Reply, std::optional<AgentError> error) {
                      // A failure does not stop the chain: the caller's `done` hangs on `next`,
                      // and skipping it would leave the request unanswered.
                      if (error)
                          log.error("Failed to launch main app: " + error->message);
                      else
                          log.info("Main app launched successfully");
                      next();
                  });
         });
}

// Returns a floating variant for `call` to take over. The pointers need to last only until
// g_variant_new_strv has copied the strings. The explicit length makes a terminating null
// unnecessary and turns an empty vector into an empty array.
GVariant* pathsParameter(const std::vector<std::string>& paths) {
    std::vector<const char*> strings;
    strings.reserve(paths.size());
    for (const auto& path : paths)
        strings.push_back(path.c_str());
    return g_variant_new("(@as)",
                         g_variant_new_strv(strings.data(), static_cast<gssize>(strings.size())));
}

}  // namespace

void BusAgentConnection::triggerSync(std::function<void(std::optional<AgentError>)> done) {
    withSessionBus([done = std::move(done)](Bus bus, std::optional<AgentError> error) {
        if (!bus) {
            done(std::move(error));
            return;
        }
        // Without auto-start the bus answers with an error when no agent owns the name, and that
        // error reaches `done`.
        call(bus, busName, objectPath, interfaceName, "TriggerSync", nullptr, "()",
             G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
             [done](Reply, std::optional<AgentError> error) { done(std::move(error)); });
    });
}

void BusAgentConnection::deleteFiles(std::vector<std::string> paths,
                                     std::function<void(DeleteReply)> done) {
    // The log is copied into the callback, so the later steps do not need this object. `mutable`
    // lets the paths and `done` be moved onwards instead of copied.
    withSessionBus([log = log_, paths = std::move(paths), done = std::move(done)](
                       Bus bus, std::optional<AgentError> error) mutable {
        if (!bus) {
            done(DeleteReply{.error = std::move(error)});
            return;
        }
        // Each callback holds its own reference to `bus`, which keeps the connection alive between
        // the steps.
        ensureMainAppIsRunning(bus, log, [bus, paths = std::move(paths), done = std::move(done)] {
            // No time limit: the agent may be starting, or deleting many items.
            call(bus, busName, objectPath, interfaceName, "DeleteFiles", pathsParameter(paths),
                 "(uu)", G_DBUS_CALL_FLAGS_NONE, G_MAXINT,
                 [done](Reply reply, std::optional<AgentError> error) {
                     // On an error both counts stay 0 and the error tells why.
                     DeleteReply result;
                     if (reply)
                         g_variant_get(reply.get(), "(uu)", &result.deleted, &result.received);
                     result.error = std::move(error);
                     done(std::move(result));
                 });
        });
    });
}

}  // namespace quillary_sync
