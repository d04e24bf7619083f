/*
 * Connects Nautilus's menu provider interface to the running FinderSync. For a selection or a
 * folder background, Nautilus's file objects become local paths, menuFor() describes the menu, and
 * itemsOf() builds the Nautilus items from that. Activating an item looks FinderSync up again, so
 * a menu still open after it was stopped does nothing. The type has to be registered with the
 * module before menuProviderType() gives a usable value.
 */
#include "nautilus_extension/nautilus/MenuProvider.h"

#include "nautilus_extension/nautilus/Extension.h"

namespace quillary_sync {

namespace {

// 0, GLib's invalid type, until registerMenuProviderType() has run.
GType providerType = 0;

using Paths = std::vector<std::string>;

Location locationOf(NautilusFileInfo* file) {
    GFile* location = nautilus_file_info_get_location(file);
    if (!location)
        return std::nullopt;
    // Null when the location has no local path. A string returned here belongs to the caller,
    // hence the copy and g_free below.
    char* path = g_file_get_path(location);
    g_object_unref(location);
    if (!path)
        return std::nullopt;
    std::string result(path);
    g_free(path);
    return result;
}

void onSync(NautilusMenuItem*, gpointer) {
    if (auto finderSync = extension::finderSync())
        finderSync->triggerSyncAction();
}

void onDelete(NautilusMenuItem*, gpointer paths) {
    if (auto finderSync = extension::finderSync())
        finderSync->confirmDeleteAction(*static_cast<Paths*>(paths));
}

GList* itemsOf(Menu menu) {
    // Null is GLib's empty list, so a menu without items needs no special case.
    GList* items = nullptr;
    for (const auto& description : menu.items) {
        NautilusMenuItem* item = nautilus_menu_item_new(
            description.name.c_str(), description.title.c_str(), nullptr, description.icon.c_str());
        if (description.action == MenuAction::triggerSync) {
            g_signal_connect(item, "activate", G_CALLBACK(onSync), nullptr);
        } else {
            // The item's handler needs the paths after this function has returned, so they move
            // into a heap copy that the closure deletes with the item. The move empties the menu's
            // list, so one delete item per menu can carry them.
            g_signal_connect_data(
                item, "activate", G_CALLBACK(onDelete), new Paths(std::move(menu.deletePaths)),
                [](gpointer paths, GClosure*) { delete static_cast<Paths*>(paths); },
                GConnectFlags(0));
        }
        // Appending to an empty list gives a new head, so the result must be assigned back.
        items = g_list_append(items, item);
    }
    return items;
}

GList* getFileItems(NautilusMenuProvider*, GList* files) {
    auto finderSync = extension::finderSync();
    if (!finderSync)
        return nullptr;
    std::vector<Location> locations;
    // A file without a local path still adds an empty entry, so menuFor() sees as many locations
    // as files were selected.
    for (GList* node = files; node; node = node->next)
        locations.push_back(locationOf(NAUTILUS_FILE_INFO(node->data)));
    return itemsOf(finderSync->menuFor(MenuKind::selectedItems, locations));
}

GList* getBackgroundItems(NautilusMenuProvider*, NautilusFileInfo* folder) {
    auto finderSync = extension::finderSync();
    if (!finderSync || !folder)
        return nullptr;
    return itemsOf(finderSync->menuFor(MenuKind::container, {locationOf(folder)}));
}

void initMenuProvider(gpointer iface, gpointer) {
    auto* provider = static_cast<NautilusMenuProviderInterface*>(iface);
    provider->get_file_items = getFileItems;
    provider->get_background_items = getBackgroundItems;
}

}  // namespace

void registerMenuProviderType(GTypeModule* module) {
    // The type adds no fields to GObject, so the parent's sizes serve and no init function is
    // needed.
    static const GTypeInfo info = {
        .class_size = sizeof(GObjectClass),
        .base_init = nullptr,
        .base_finalize = nullptr,
        .class_init = nullptr,
        .class_finalize = nullptr,
        .class_data = nullptr,
        .instance_size = sizeof(GObject),
        .n_preallocs = 0,
        .instance_init = nullptr,
        .value_table = nullptr,
    };
    providerType = g_type_module_register_type(
        module, G_TYPE_OBJECT, "QuillaryCofferSyncMenuProvider", &info, GTypeFlags(0));
    static const GInterfaceInfo menuProvider = {
        .interface_init = initMenuProvider,
        .interface_finalize = nullptr,
        .interface_data = nullptr,
    };
    // Needs the type id from the registration above.
    g_type_module_add_interface(module, providerType, NAUTILUS_TYPE_MENU_PROVIDER, &menuProvider);
}

GType menuProviderType() {
    return providerType;
}

}  // namespace quillary_sync
