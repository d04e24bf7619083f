/*
 * Stores, finds and deletes secrets through libsecret's blocking calls. Each operation builds a
 * table of attributes, passes it along with the one shared schema, and turns a reported GError
 * into a thrown KeychainError. The attributes are what identifies an item: writing the same
 * service and account again replaces its secret. Values obtained from libsecret are released by
 * hand before a throw or return.
 */
#include "core/secrets/LibsecretBackend.h"

#include <libsecret/secret.h>

#include <memory>

#include "core/secrets/KeychainError.h"

namespace {

// The static is initialised once, even with several threads, and its address stays valid for the
// whole run. The entry with a null name ends the attribute list. The names must match the keys
// that attributes() inserts, and changing them or the schema name would leave stored items
// unfound.
const SecretSchema* schema() {
    static const SecretSchema value = {"com.quillary.quillary.sync.Secret",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
    return &value;
}

// Releases the table on every way out of an operation, a thrown error included.
struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

// The attributes point into the caller's texts, which outlive the call.
Attributes attributes(const std::string& service, const std::string* account) {
    // Created without destroy functions, so freeing the table leaves the texts alone. The casts
    // only satisfy the C signature.
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    if (account != nullptr) {
        g_hash_table_insert(table.get(), const_cast<char*>("account"),
                            const_cast<char*>(account->c_str()));
    }
    return table;
}

// Takes over the error and frees it, so the caller must not touch the pointer afterwards. Domain,
// code and message are copied out first.
KeychainError mapError(GError* error) {
    const GQuark domain = error->domain;
    const int code = error->code;
    const std::string message = error->message != nullptr ? error->message : "";
    g_error_free(error);
    if (domain == SECRET_ERROR) {
        if (code == SECRET_ERROR_IS_LOCKED)
            return KeychainError::permissionDenied();
        if (code == SECRET_ERROR_NO_SUCH_OBJECT)
            return KeychainError::itemNotFound();
        if (code == SECRET_ERROR_ALREADY_EXISTS)
            return KeychainError::duplicateItem();
    }
    // Error codes are numbered separately in each domain, so a code means something only together
    // with its domain.
    if ((domain == G_DBUS_ERROR &&
         (code == G_DBUS_ERROR_ACCESS_DENIED || code == G_DBUS_ERROR_AUTH_FAILED)) ||
        (domain == G_IO_ERROR && code == G_IO_ERROR_PERMISSION_DENIED)) {
        return KeychainError::permissionDenied();
    }
    return KeychainError::unexpectedStatusCode(
        code, message.empty() ? std::nullopt : std::optional(message));
}

}  // namespace

void LibsecretBackend::write(const std::string& service, const std::string& account,
                             const std::string& bytes) {
    const auto attrs = attributes(service, &account);
    // The explicit length keeps zero bytes inside the secret. The value holds its own copy of the
    // bytes.
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()),
                                          "application/octet-stream");
    const std::string label = service + ": " + account;
    GError* error = nullptr;
    secret_password_storev_binary_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), value, nullptr, &error);
    // Released before the error test, because the throw would otherwise leak it.
    secret_value_unref(value);
    if (error != nullptr)
        throw mapError(error);
}

std::optional<std::string> LibsecretBackend::read(const std::string& service,
                                                  const std::string& account) {
    const auto attrs = attributes(service, &account);
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookupv_binary_sync(schema(), attrs.get(), nullptr, &error);
    if (error != nullptr) {
        if (value != nullptr)
            secret_value_unref(value);
        throw mapError(error);
    }
    // Neither error nor value means that no item matched, which is an ordinary answer and not a
    // failure.
    if (value == nullptr)
        return std::nullopt;
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    // The data belongs to the value, so it is copied before the value is released.
    std::string bytes(data != nullptr ? data : "", data != nullptr ? length : 0);
    secret_value_unref(value);
    return bytes;
}

void LibsecretBackend::remove(const std::string& service, const std::string& account) {
    const auto attrs = attributes(service, &account);
    GError* error = nullptr;
    // The returned flag is ignored: when nothing matched there is no error, so removing an absent
    // item succeeds.
    secret_password_clearv_sync(schema(), attrs.get(), nullptr, &error);
    if (error != nullptr)
        throw mapError(error);
}

void LibsecretBackend::removeAll(const std::string& service) {
    // Without an account the match covers the service's items whatever their account.
    const auto attrs = attributes(service, nullptr);
    GError* error = nullptr;
    secret_password_clearv_sync(schema(), attrs.get(), nullptr, &error);
    if (error != nullptr)
        throw mapError(error);
}
