// A stand-in for the agent on the session bus, for the extension's tests.
// It owns "com.qnsyncapp.agent", serves the agent's interface, and appends one
// line per call to the record file before it replies:
//   <method> <the call's parameters as g_variant_print writes them>
// Options:
//   --record FILE          where the calls go (required)
//   --not-started          answer DeleteFiles with ...Error.NotStarted
//   --quit-after-delete    leave the bus once a DeleteFiles call is answered
// It moves or deletes nothing: it answers DeleteFiles with (n, n).

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* introspection = R"(
<node>
  <interface name="com.qnsyncapp.agent">
    <method name="TriggerSync"/>
    <method name="DeleteFiles">
      <arg direction="in" type="as" name="paths"/>
      <arg direction="out" type="u" name="deleted"/>
      <arg direction="out" type="u" name="received"/>
    </method>
    <method name="Activate"/>
  </interface>
</node>)";

struct Options {
    const char* record = nullptr;
    bool notStarted = false;
    bool quitAfterDelete = false;
};

Options options;
GMainLoop* loop = nullptr;

// The parameters are printed without type annotations: DeleteFiles with two paths gives
// DeleteFiles (['/x/a', '/x/b'],) and a call without arguments ends in (). The printer escapes
// line breaks inside a string, so one call stays one line, which recordedCalls relies on.
void record(const char* method, GVariant* parameters) {
    gchar* printed = g_variant_print(parameters, FALSE);
    std::string line = std::string(method) + " " + printed + "\n";
    g_free(printed);
    // The file is opened anew for each call and appended to, so several fake agents can share one
    // record. It first appears with the first call, so a missing file means that no call arrived.
    const int fd = ::open(options.record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

void onCall(GDBusConnection* connection, const gchar*, const gchar*, const gchar*,
            const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
            gpointer) {
    // Recording comes before any reply, so a caller that has its answer can already read the line.
    record(method, parameters);
    if (std::strcmp(method, "DeleteFiles") != 0) {
        // TriggerSync and Activate declare no out arguments; a null value sends the empty reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    const gchar** paths = nullptr;
    // This format allocates only the array; its strings still belong to the parameters. That is
    // why g_free is enough and g_strfreev would be wrong.
    g_variant_get(parameters, "(^a&s)", &paths);
    const guint count = g_strv_length(const_cast<gchar**>(paths));
    g_free(paths);
    // This is tested before the count, so with --not-started an empty list gets NotStarted too,
    // not NoDeletePaths.
    if (options.notStarted) {
        g_dbus_method_invocation_return_dbus_error(invocation,
                                                   "com.qnsyncapp.agent.Error.NotStarted",
                                                   "The agent has not finished starting");
    } else if (count == 0) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "com.qnsyncapp.agent.Error.NoDeletePaths", "No delete paths");
    } else {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(uu)", count, count));
    }
    if (options.quitAfterDelete) {
        // The reply is only queued at this point. Without the flush the process could end before
        // it is written, and the caller would see a lost connection instead of its answer.
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        g_main_loop_quit(loop);
    }
}

// Runs once the connection is there but before the name is requested, so a client that sees the
// name finds the object already registered.
void onBus(GDBusConnection* connection, const gchar*, gpointer) {
    static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    g_dbus_connection_register_object(connection, "/com/qnsyncapp/agent", node->interfaces[0],
                                      &vtable, nullptr, nullptr, nullptr);
    // The registration keeps its own reference to the interface description.
    g_dbus_node_info_unref(node);
}

// Also called when the name could not be had at all, so a second agent exits instead of lingering.
void onNameLost(GDBusConnection*, const gchar*, gpointer) {
    g_main_loop_quit(loop);
}

// GLib dispatches this from the main loop, not inside the signal handler, so quitting the loop
// here is allowed and main still gives the name back.
gboolean onTerm(gpointer) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // A --record without a value after it matches no branch, leaves the record null and ends
        // in the usage message.
        if (std::strcmp(argv[i], "--record") == 0 && i + 1 < argc)
            options.record = argv[++i];
        else if (std::strcmp(argv[i], "--not-started") == 0)
            options.notStarted = true;
        else if (std::strcmp(argv[i], "--quit-after-delete") == 0)
            options.quitAfterDelete = true;
    }
    if (!options.record) {
        std::fprintf(stderr, "usage: %s --record FILE [--not-started] [--quit-after-delete]\n",
                     argv[0]);
        return 2;
    }
    loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, onTerm, nullptr);
    const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "com.qnsyncapp.agent",
                                       G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, onBus, nullptr,
                                       onNameLost, nullptr, nullptr);
    g_main_loop_run(loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(loop);
    return 0;
}
