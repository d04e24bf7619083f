/*
 * Sends an item to the desktop trash with a blocking GIO call, and copies the message of a failure
 * before freeing the error that holds it.
 */
#include "shell_ui/requests/QNItemTrash.h"

#include <gio/gio.h>

std::optional<std::string> QNGioTrash::trash(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const bool trashed = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (trashed)
        return std::nullopt;
    std::string reason = error ? error->message : "unknown error";
    g_clear_error(&error);
    return reason;
}
