#include "Support/Platform/SecretStore.h"

#include <libsecret/secret.h>

#include <memory>

namespace {

// One schema for every item we keep; attributes not given are simply not stored.
const SecretSchema* schema()
{
    static const SecretSchema value = {
        "com.tallyhollow.Tallyhollow",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"accessGroup", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
struct ObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
struct ItemListFree {
    void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};

using HashTable = std::unique_ptr<GHashTable, HashTableUnref>;
using Service = std::unique_ptr<SecretService, ObjectUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

// The table borrows the strings of `attributes`, which outlive it.
HashTable table(const SecretStore::Attributes& attributes)
{
    HashTable result(g_hash_table_new(g_str_hash, g_str_equal));
    for (const auto& [name, value] : attributes) {
        g_hash_table_insert(result.get(), const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
    }
    return result;
}

// What a call was doing when it failed: a failure means something else while storing into the
// default collection.
enum class Call { other, storeInDefaultCollection };

// Whether the service's answer is its way of saying that a prompt was dismissed or cancelled.
// libsecret opens the prompts itself (unlocking a locked collection, creating a missing default
// collection) and reports a dismissal only through what fails afterwards.
bool isDismissedPrompt(const GError& error, Call call)
{
    if (error.domain == G_IO_ERROR && error.code == G_IO_ERROR_CANCELLED) {
        return true;
    }
    // libsecret unlocks a locked collection behind a prompt before giving up; still locked
    // afterwards means that prompt was dismissed.
    if (error.domain == SECRET_ERROR && error.code == SECRET_ERROR_IS_LOCKED) {
        return true;
    }
    // With no default collection yet, libsecret asks the service to create one, which prompts for
    // the new keyring's password. Dismissed, the creation "succeeds" with no collection ("/"), and
    // the retried add finds the collection still missing: gnome-keyring answers "Object does not
    // exist at path …/collection/login" (GDBus's UnknownMethod), other services NoSuchObject or
    // UnknownObject.
    if (call == Call::storeInDefaultCollection) {
        return (error.domain == SECRET_ERROR && error.code == SECRET_ERROR_NO_SUCH_OBJECT)
            || (error.domain == G_DBUS_ERROR
                && (error.code == G_DBUS_ERROR_UNKNOWN_METHOD || error.code == G_DBUS_ERROR_UNKNOWN_OBJECT));
    }
    return false;
}

SecretStoreError errorFrom(GError* raw, SecretStoreError::Kind fallback, Call call = Call::other)
{
    const Error error(raw);
    if (!error) {
        return SecretStoreError{fallback, {}};
    }
    if (isDismissedPrompt(*error, call)) {
        return SecretStoreError{SecretStoreError::declined, error->message};
    }
    if (error->domain == G_DBUS_ERROR
        && (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER
            || error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND || error->code == G_DBUS_ERROR_NO_SERVER)) {
        return SecretStoreError{SecretStoreError::unavailable, error->message};
    }
    return SecretStoreError{fallback, error->message};
}

std::expected<Service, SecretStoreError> connect()
{
    GError* error = nullptr;
    Service service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!service) {
        SecretStoreError failure = errorFrom(error, SecretStoreError::unavailable);
        if (failure.kind == SecretStoreError::failed) {
            failure.kind = SecretStoreError::unavailable;  // no session bus at all lands here
        }
        return std::unexpected(failure);
    }
    return service;
}

}  // namespace

std::string SecretStoreError::userMessage() const
{
    switch (kind) {
    case unavailable:
        return "The system keyring isn't available. Make sure a keyring service (such as GNOME Keyring) is running.";
    case declined:
        return "The keyring stayed locked, so the secret couldn't be used.";
    case failed:
        return "The keyring couldn't complete the request.";
    }
    return {};
}

std::expected<std::optional<SecretStore::Secret>, SecretStoreError> SecretStore::lookup(const Attributes& attributes)
{
    auto service = connect();
    if (!service) {
        return std::unexpected(service.error());
    }
    const HashTable query = table(attributes);
    GError* error = nullptr;
    // Search locked items too, so that a locked keyring is told apart from a missing item.
    ItemList items(secret_service_search_sync(service->get(), schema(), query.get(), SECRET_SEARCH_ALL, nullptr, &error));
    if (error) {
        return std::unexpected(errorFrom(error, SecretStoreError::failed));
    }
    if (!items) {
        return std::optional<Secret>{};
    }
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) {
        GList* unlockedRaw = nullptr;
        GList single{item, nullptr, nullptr};
        secret_service_unlock_sync(service->get(), &single, nullptr, &unlockedRaw, &error);
        const ItemList unlocked(unlockedRaw);
        if (error) {
            return std::unexpected(errorFrom(error, SecretStoreError::failed));
        }
        if (!unlocked) {
            return std::unexpected(SecretStoreError{SecretStoreError::declined, "unlock prompt dismissed"});
        }
    }
    if (!secret_item_load_secret_sync(item, nullptr, &error)) {
        return std::unexpected(errorFrom(error, SecretStoreError::failed));
    }
    const Value value(secret_item_get_secret(item));
    if (!value) {
        return std::unexpected(SecretStoreError{SecretStoreError::failed, "item has no secret"});
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<Secret>(Secret{std::string(bytes, length), secret_value_get_content_type(value.get())});
}

std::expected<void, SecretStoreError> SecretStore::store(const Attributes& attributes, const std::string& label,
                                                         const Secret& secret)
{
    auto service = connect();
    if (!service) {
        return std::unexpected(service.error());
    }
    const HashTable query = table(attributes);
    const Value value(secret_value_new(secret.bytes.data(), gssize(secret.bytes.size()),
                                       secret.contentType.empty() ? "text/plain" : secret.contentType.c_str()));
    GError* error = nullptr;
    if (!secret_service_store_sync(service->get(), schema(), query.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   value.get(), nullptr, &error)) {
        return std::unexpected(errorFrom(error, SecretStoreError::failed, Call::storeInDefaultCollection));
    }
    return {};
}

std::expected<bool, SecretStoreError> SecretStore::remove(const Attributes& attributes)
{
    auto service = connect();
    if (!service) {
        return std::unexpected(service.error());
    }
    const HashTable query = table(attributes);
    GError* error = nullptr;
    const gboolean removed = secret_service_clear_sync(service->get(), schema(), query.get(), nullptr, &error);
    if (error) {
        return std::unexpected(errorFrom(error, SecretStoreError::failed));
    }
    return removed != FALSE;
}
