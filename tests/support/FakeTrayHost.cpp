/*
 * Plays the desktop's tray on the session bus, so that a test can see an application's tray icon
 * and use its menu. The constructor exports the watcher object and requests its name; applications
 * then register, and onMethodCall() notes each one's bus name and object path. The query methods
 * call back to the first registered item, and openMenu() and click() first ask it for its menu
 * path. Registrations arrive through the GLib main context, so it must run before item() can
 * return anything. The queries block the calling thread, so the item has to be served from another
 * thread or process.
 */
#include "support/FakeTrayHost.h"

#include <cstdio>

namespace qn::testing {
namespace {

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Applies to each call on its own: openMenu() makes up to three, so it can block for about 15
// seconds in total.
constexpr int kCallTimeoutMs = 5000;

}  // namespace

FakeTrayHost::FakeTrayHost() {
    // Without a session bus the object stays inert: nothing is exported, no item ever registers,
    // and the queries return empty results.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_)
        return;
    node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {onMethodCall, onGetProperty, nullptr, {nullptr}};
    registration_ = g_dbus_connection_register_object(
        bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this, nullptr, nullptr);
    // The name is acquired asynchronously, so owned_ turns true only when the main context runs
    // the callback. The object is registered before the name is requested, so a client that sees
    // the name finds the object there.
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<FakeTrayHost*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
}

// Undoes the constructor in reverse order, skipping what was not created. The callbacks hold a raw
// pointer to this object, so they must be withdrawn before it goes away.
FakeTrayHost::~FakeTrayHost() {
    if (owner_)
        g_bus_unown_name(owner_);
    if (registration_)
        g_dbus_connection_unregister_object(bus_, registration_);
    if (node_)
        g_dbus_node_info_unref(node_);
    if (bus_)
        g_object_unref(bus_);
}

void FakeTrayHost::onMethodCall(GDBusConnection* connection, const gchar* sender, const gchar*,
                                const gchar*, const gchar* method, GVariant* parameters,
                                GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeTrayHost*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        // The "&s" format borrows the string from `parameters`, so it is copied into the vectors
        // below.
        g_variant_get(parameters, "(&s)", &service);
        // An item names itself by bus name or by object path (then the
        // sender is its bus name).
        const bool isPath = service[0] == '/';
        // items_ and paths_ run in parallel: one index describes one item. If sender ":1.42"
        // registers "/my/item", they get ":1.42" and "/my/item"; if it registers
        // "org.example.App", they get that name and "/StatusNotifierItem".
        self->items_.emplace_back(isPath ? sender : service);
        self->paths_.emplace_back(isPath ? service : "/StatusNotifierItem");
        g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                      "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", self->items_.back().c_str()), nullptr);
    }
    // An empty reply fits both declared methods, since neither has an output argument. Every call
    // needs an answer, or the caller waits until its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* FakeTrayHost::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* property, GError**, gpointer data) {
    auto* self = static_cast<FakeTrayHost*>(data);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0)
        return g_variant_new_int32(0);
    // What remains is the list of registered items, the only other property in the XML. Giving the
    // builder its type makes an empty list valid.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& item : self->items_)
        g_variant_builder_add(&builder, "s", item.c_str());
    return g_variant_builder_end(&builder);
}

std::optional<std::string> FakeTrayHost::item() const {
    if (items_.empty())
        return std::nullopt;
    return items_.front();
}

std::optional<std::string> FakeTrayHost::itemProperty(const std::string& name) const {
    if (items_.empty())
        return std::nullopt;
    // The expected type "(v)" makes a reply of any other shape count as an error, which gives a
    // null reply here.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, items_.front().c_str(), paths_.front().c_str(), "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (!reply)
        return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::string> text;
    // Object paths are accepted beside strings because menuPath() reads one. Any other type, such
    // as a boolean, gives an empty result.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
        text = g_variant_get_string(value, nullptr);
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
}

std::optional<std::string> FakeTrayHost::menuPath() const {
    return itemProperty("Menu");
}

std::vector<FakeTrayHost::MenuRow> FakeTrayHost::openMenu() const {
    std::vector<MenuRow> rows;
    const auto path = menuPath();
    if (!path)
        return rows;
    const std::string& name = items_.front();
    // AboutToShow for the root, id 0, lets the application bring its menu up to date before the
    // layout is fetched. Its answer is not needed, so a failure here does not stop the query.
    GVariant* shown = g_dbus_connection_call_sync(
        bus_, name.c_str(), path->c_str(), "com.canonical.dbusmenu", "AboutToShow",
        g_variant_new("(i)", 0), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (shown)
        g_variant_unref(shown);
    const gchar* noProperties[] = {nullptr};
    // Asks for the layout from the root with unlimited depth (-1); an empty list of names requests
    // all properties.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, name.c_str(), path->c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii^as)", 0, -1, noProperties), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, nullptr);
    if (!reply)
        return rows;
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    // A layout node is (id, properties, children), so index 2 holds the children. Each is wrapped
    // in a variant and has to be unboxed first.
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        MenuRow row;
        GVariant* props = nullptr;
        // The null skips the child's own children: only top-level rows are returned, not the
        // contents of submenus.
        g_variant_get(child, "(i@a{sv}@av)", &row.id, &props, nullptr);
        const gchar* type = nullptr;
        const gchar* label = nullptr;
        gboolean flag = TRUE;
        // A property that is absent leaves the row's default value in place, as the menu protocol
        // lets an application omit defaults.
        if (g_variant_lookup(props, "type", "&s", &type))
            row.separator = g_strcmp0(type, "separator") == 0;
        if (g_variant_lookup(props, "label", "&s", &label))
            row.label = label;
        if (g_variant_lookup(props, "enabled", "b", &flag))
            row.enabled = flag;
        flag = TRUE;
        if (g_variant_lookup(props, "visible", "b", &flag))
            row.visible = flag;
        // Hidden rows are left out, so an index into the result is not a position in the
        // application's menu; use the row's id for click().
        if (row.visible)
            rows.push_back(row);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return rows;
}

// Sends a "clicked" event for a row id taken from openMenu(). True means that the application
// answered the call, not that the action behind the row has finished.
bool FakeTrayHost::click(int32_t id) const {
    const auto path = menuPath();
    if (!path)
        return false;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, items_.front().c_str(), path->c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "FakeTrayHost: click on %d failed: %s\n", id,
                     error ? error->message : "?");
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace qn::testing
