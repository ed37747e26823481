#include "platform/keychain/Keychain.h"

#include <libsecret/secret.h>

namespace vorn {

namespace {

const SecretSchema* credentialSchema()
{
    // Same attribute names as `secret-tool store ... service S account A access_group G`,
    // which stores under the generic schema; matching by attributes alone finds both.
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "access_group", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

}  // namespace

std::optional<std::string> keychainValue(const std::string& account)
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GHashTable* attributes = secret_attributes_build(credentialSchema(), "service", kKeychainService, "account",
                                                     account.c_str(), "access_group", kKeychainAccessGroup, nullptr);
    // No SECRET_SEARCH_UNLOCK: a locked item is no value, and no prompt is ever shown.
    GList* items = secret_service_search_sync(service, credentialSchema(), attributes, SECRET_SEARCH_LOAD_SECRETS,
                                              nullptr, &error);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    if (error) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::optional<std::string> text;
    SecretValue* value = items ? secret_item_get_secret(SECRET_ITEM(items->data)) : nullptr;
    if (value) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        if (g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
            text.emplace(bytes, length);
        secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    return text;
}

}  // namespace vorn
