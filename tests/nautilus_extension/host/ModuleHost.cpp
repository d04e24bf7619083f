/*
 * Loads an extension's shared object through a GTypeModule subclass, creates the objects it
 * offers, and wraps the menus they return so that tests can read and activate the items. Creating
 * the host sets the module's path first and then uses the module, because that first use runs the
 * load callback, which opens the path and resolves the entry points. Fake file infos, built over
 * GFile, are what the menu requests pass to the extension. Ownership follows GObject reference
 * counts: the host releases its objects before it gives up its use of the module, and a wrapped
 * menu holds one reference per item.
 */
#include "ModuleHost.h"

#include <gmodule.h>

#include <cstdio>
#include <cstdlib>

namespace {

using Initialize = void (*)(GTypeModule*);
using Shutdown = void (*)();
using ListTypes = void (*)(const GType**, int*);

// The parent struct has to stay the first member, because GObject treats a pointer to the instance
// as a pointer to its parent. GObject zero-fills new instances, so the other fields start out
// null.
struct HostModule {
    GTypeModule parent;
    char* path;
    GModule* library;
    Initialize initialize;
    Shutdown shutdown;
    ListTypes listTypes;
};

struct HostModuleClass {
    GTypeModuleClass parent;
};

GType hostModuleType();

HostModule* asHost(GTypeModule* module) {
    return G_TYPE_CHECK_INSTANCE_CAST(module, hostModuleType(), HostModule);
}

// GTypeModule calls this when the use count rises from zero. Returning FALSE makes
// g_type_module_use fail, which the constructor turns into an abort. The three symbols are all
// resolved before any is called, so a library that lacks one is closed without its initialize
// having run.
gboolean loadModule(GTypeModule* typeModule) {
    HostModule* module = asHost(typeModule);
    module->library =
        g_module_open(module->path, GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
    if (!module->library) {
        std::fprintf(stderr, "cannot open %s: %s\n", module->path, g_module_error());
        return FALSE;
    }
    gpointer initialize = nullptr, shutdown = nullptr, listTypes = nullptr;
    if (!g_module_symbol(module->library, "nautilus_module_initialize", &initialize) ||
        !g_module_symbol(module->library, "nautilus_module_shutdown", &shutdown) ||
        !g_module_symbol(module->library, "nautilus_module_list_types", &listTypes)) {
        // The error text is read before g_module_close, since a later GModule call can replace it.
        std::fprintf(stderr, "%s lacks an entry point: %s\n", module->path, g_module_error());
        g_module_close(module->library);
        return FALSE;
    }
    module->initialize = reinterpret_cast<Initialize>(initialize);
    module->shutdown = reinterpret_cast<Shutdown>(shutdown);
    module->listTypes = reinterpret_cast<ListTypes>(listTypes);
    // The extension receives the GTypeModule itself, which is what dynamic type registration
    // needs. This has to come before listTypes is asked for the types.
    module->initialize(typeModule);
    return TRUE;
}

// Counterpart of loadModule, run when the use count returns to zero. The shutdown function lives
// inside the library, so it has to be called before the library is closed.
void unloadModule(GTypeModule* typeModule) {
    HostModule* module = asHost(typeModule);
    module->shutdown();
    g_module_close(module->library);
    module->library = nullptr;
}

void finalizeModule(GObject* object) {
    g_free(reinterpret_cast<HostModule*>(object)->path);
    // The parent class is looked up from the object's own runtime class. That holds while this
    // type has no subclass; with one, the lookup would lead back to this same function.
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

// Registers the type on the first call and returns the cached id afterwards, because a type name
// can be registered only once per process. Zero is not a valid type id, so it can mark the
// unregistered state.
GType hostModuleType() {
    static GType type = 0;
    if (type == 0) {
        GTypeInfo info{};
        info.class_size = sizeof(HostModuleClass);
        info.class_init = [](gpointer klass, gpointer) {
            G_TYPE_MODULE_CLASS(klass)->load = loadModule;
            G_TYPE_MODULE_CLASS(klass)->unload = unloadModule;
            G_OBJECT_CLASS(klass)->finalize = finalizeModule;
        };
        info.instance_size = sizeof(HostModule);
        type = g_type_register_static(G_TYPE_TYPE_MODULE, "QnTestExtensionHostModule", &info,
                                      GTypeFlags(0));
    }
    return type;
}

// The fake file info: a GObject holding a GFile.
struct FakeFileInfo {
    // Has to stay first, for the same layout reason as in HostModule.
    GObject parent;
    // One owned reference, taken in newFakeFileInfo and dropped in finalize.
    GFile* location;
};
struct FakeFileInfoClass {
    GObjectClass parent;
};

GType fakeFileInfoType();

GFile* locationOf(NautilusFileInfo* info) {
    return G_TYPE_CHECK_INSTANCE_CAST(info, fakeFileInfoType(), FakeFileInfo)->location;
}

// Fills the interface slots that the fake answers. The location is returned with a new reference
// and the strings are freshly allocated by GIO, so the receiver owns each result.
void initFileInfo(gpointer iface, gpointer) {
    auto* fileInfo = static_cast<NautilusFileInfoInterface*>(iface);
    fileInfo->get_location = [](NautilusFileInfo* info) {
        return G_FILE(g_object_ref(locationOf(info)));
    };
    fileInfo->get_uri = [](NautilusFileInfo* info) { return g_file_get_uri(locationOf(info)); };
    fileInfo->get_name = [](NautilusFileInfo* info) {
        return g_file_get_basename(locationOf(info));
    };
    fileInfo->get_uri_scheme = [](NautilusFileInfo* info) {
        return g_file_get_uri_scheme(locationOf(info));
    };
    fileInfo->is_gone = [](NautilusFileInfo*) -> gboolean { return FALSE; };
}

GType fakeFileInfoType() {
    static GType type = 0;
    if (type == 0) {
        GTypeInfo info{};
        info.class_size = sizeof(FakeFileInfoClass);
        info.class_init = [](gpointer klass, gpointer) {
            G_OBJECT_CLASS(klass)->finalize = [](GObject* object) {
                g_object_unref(reinterpret_cast<FakeFileInfo*>(object)->location);
                G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))
                    ->finalize(object);
            };
        };
        info.instance_size = sizeof(FakeFileInfo);
        type = g_type_register_static(G_TYPE_OBJECT, "QnTestFakeFileInfo", &info, GTypeFlags(0));
        static const GInterfaceInfo fileInfo = {initFileInfo, nullptr, nullptr};
        // The interface is attached in the same guarded block as the registration, so it is in
        // place before any instance is created.
        g_type_add_interface_static(type, NAUTILUS_TYPE_FILE_INFO, &fileInfo);
    }
    return type;
}

// g_object_get hands back a copy of a string property, which is freed here once it has been
// copied. A null value becomes an empty string. The property must be string-typed, since the
// variadic call writes through a gchar pointer unchecked.
std::string stringProperty(GObject* object, const char* name) {
    gchar* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    std::string result = value ? value : "";
    g_free(value);
    return result;
}

}  // namespace

ModuleHost::ModuleHost(const std::string& path) {
    module_ = G_TYPE_MODULE(g_object_new(hostModuleType(), nullptr));
    asHost(module_)->path = g_strdup(path.c_str());
    g_type_module_set_name(module_, path.c_str());
    if (!g_type_module_use(module_)) {
        std::fprintf(stderr, "the extension module %s did not load\n", path.c_str());
        std::abort();
    }
    const GType* types = nullptr;
    int count = 0;
    // The array is only read here, not freed; the host owns just the objects made from it.
    asHost(module_)->listTypes(&types, &count);
    for (int i = 0; i < count; ++i)
        objects_.push_back(G_OBJECT(g_object_new(types[i], nullptr)));
}

// The objects go first because the code that finalizes them is in the library, which has to be
// loaded still at that moment.
ModuleHost::~ModuleHost() {
    for (GObject* object : objects_)
        g_object_unref(object);
    g_type_module_unuse(module_);
}

// The pointer is borrowed from objects_ without an added reference, so it must not be used after
// the host is destroyed.
NautilusMenuProvider* ModuleHost::menuProvider() const {
    for (GObject* object : objects_) {
        if (NAUTILUS_IS_MENU_PROVIDER(object))
            return NAUTILUS_MENU_PROVIDER(object);
    }
    return nullptr;
}

// Takes its own reference to the location, so the caller keeps and releases its own. The field has
// to be set right after creation, because the interface functions and finalize use it without a
// null check.
NautilusFileInfo* newFakeFileInfo(GFile* location) {
    auto* info = static_cast<FakeFileInfo*>(g_object_new(fakeFileInfoType(), nullptr));
    info->location = G_FILE(g_object_ref(location));
    return NAUTILUS_FILE_INFO(info);
}

NautilusFileInfo* newFakeFileInfoForPath(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    NautilusFileInfo* info = newFakeFileInfo(file);
    // Drops the reference from creation, leaving the file info as the holder of the GFile.
    g_object_unref(file);
    return info;
}

NautilusFileInfo* newFakeFileInfoForUri(const std::string& uri) {
    GFile* file = g_file_new_for_uri(uri.c_str());
    NautilusFileInfo* info = newFakeFileInfo(file);
    g_object_unref(file);
    return info;
}

// Takes over both the list and the item references, so the caller must free neither. A null list
// is an empty GList and gives a menu without items.
HostMenu::HostMenu(GList* items) {
    for (GList* node = items; node; node = node->next) {
        auto* item = NAUTILUS_MENU_ITEM(node->data);
        items_.push_back({item, stringProperty(G_OBJECT(item), "name"),
                          stringProperty(G_OBJECT(item), "label"),
                          stringProperty(G_OBJECT(item), "icon")});
    }
    g_list_free(items);  // the references move to items_
}

// A moved-from menu has an empty items_, so each reference is dropped only once.
HostMenu::~HostMenu() {
    for (const auto& item : items_)
        g_object_unref(item.item);
}

// Items keep their menu order: a name ending in SyncToCoffer followed by one ending in
// DeleteFromCoffer gives "sync+delete". Any other name shows up as "?", so an unexpected item
// makes a comparison fail, and an empty menu gives an empty string.
std::string HostMenu::kinds() const {
    std::string kinds;
    for (const auto& item : items_) {
        const bool sync = item.name.ends_with("SyncToCoffer");
        const bool del = item.name.ends_with("DeleteFromCoffer");
        kinds += std::string(kinds.empty() ? "" : "+") + (sync ? "sync" : del ? "delete" : "?");
    }
    return kinds;
}

bool HostMenu::activate(const std::string& suffix) const {
    for (const auto& item : items_) {
        if (item.name.ends_with(suffix)) {
            nautilus_menu_item_activate(item.item);
            return true;
        }
    }
    return false;
}

// Prepending in reverse keeps the order of files: for {a, b}, b goes in first and a lands before
// it. Freeing the list releases only its nodes, so the file infos still belong to the caller.
HostMenu fileItems(NautilusMenuProvider* provider, const std::vector<NautilusFileInfo*>& files) {
    GList* list = nullptr;
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        list = g_list_prepend(list, *it);
    GList* items = nautilus_menu_provider_get_file_items(provider, list);
    g_list_free(list);
    return HostMenu(items);
}

HostMenu backgroundItems(NautilusMenuProvider* provider, NautilusFileInfo* folder) {
    return HostMenu(nautilus_menu_provider_get_background_items(provider, folder));
}
