/*
 * Hands one item to GIO's trash and sorts the outcome into moved, no trash available, or a raised
 * error.
 */
#include "transfers/QNDesktopTrash.h"

#include <gio/gio.h>

#include <memory>

#include "platform/QNError.h"

namespace qn::desktop_trash {

bool trashItem(const std::filesystem::path& item) {
    std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(item.c_str()),
                                                           &g_object_unref);
    GError* error = nullptr;
    if (g_file_trash(file.get(), nullptr, &error))
        return true;
    // Everything needed from the GError is read before g_error_free, after which it must not be
    // touched.
    const bool noTrash = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED);
    QNError failure("GIOError", error->code, error->message);
    g_error_free(error);
    if (noTrash)
        return false;
    throw failure;
}

}  // namespace qn::desktop_trash
