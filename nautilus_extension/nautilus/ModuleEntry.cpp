// The three entry points Nautilus looks up when it loads the module.

#include "nautilus_extension/nautilus/Extension.h"
#include "nautilus_extension/nautilus/MenuProvider.h"
#include "nautilus_extension/nautilus/NautilusApi.h"

extern "C" {

G_MODULE_EXPORT void nautilus_module_initialize(GTypeModule* module) {
    // Nautilus asks for the types after initialisation, so the type has to exist by the end of
    // this function.
    quillary_sync::registerMenuProviderType(module);
    quillary_sync::extension::start();
}

G_MODULE_EXPORT void nautilus_module_shutdown(void) {
    quillary_sync::extension::stop();
}

G_MODULE_EXPORT void nautilus_module_list_types(const GType** types, int* num_types) {
    // Static because Nautilus reads the array after the call has returned.
    static GType list[1];
    list[0] = quillary_sync::menuProviderType();
    *types = list;
    *num_types = 1;
}
}
