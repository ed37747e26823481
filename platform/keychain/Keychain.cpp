#include "platform/keychain/Keychain.h"

#include <gio/gio.h>

#include <memory>

// The Secret Service's D-Bus API spoken directly: a "plain" session (the value crosses the
// session bus as it is, as with every client on the same bus), SearchItems on the three
// attributes, GetSecret of the first unlocked match. Locked matches are left alone, so
// nothing is unlocked and no prompt can appear.

namespace vorn {

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// One call; nothing on any error, which is dropped.
Variant call(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* arguments,
             const char* replyType)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, path, interface, method, arguments, G_VARIANT_TYPE(replyType),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_clear_error(&error);
    return Variant(reply);
}

}  // namespace

class Keychain::Session {
public:
    Session()
    {
        GError* error = nullptr;
        bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        g_clear_error(&error);
        if (!bus_)
            return;
        auto opened = call(bus_.get(), kServicePath, kServiceInterface, "OpenSession",
                           g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
        if (!opened)
            return;
        const gchar* path = nullptr;
        g_variant_get(opened.get(), "(v&o)", nullptr, &path);
        session_ = path;
    }

    std::optional<std::string> value(const std::string& account) const
    {
        if (session_.empty())
            return std::nullopt;
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", kKeychainServiceAttribute, kKeychainService);
        g_variant_builder_add(&attributes, "{ss}", kKeychainAccountAttribute, account.c_str());
        g_variant_builder_add(&attributes, "{ss}", kKeychainAccessGroupAttribute, kKeychainAccessGroup);
        auto found
            = call(bus_.get(), kServicePath, kServiceInterface, "SearchItems", g_variant_new("(a{ss})", &attributes), "(aoao)");
        if (!found)
            return std::nullopt;
        // Only the unlocked matches, the first of them.
        Variant unlocked(g_variant_get_child_value(found.get(), 0));
        if (g_variant_n_children(unlocked.get()) == 0)
            return std::nullopt;
        const gchar* item = nullptr;
        g_variant_get_child(unlocked.get(), 0, "&o", &item);
        auto secret = call(bus_.get(), item, kItemInterface, "GetSecret", g_variant_new("(o)", session_.c_str()), "((oayays))");
        if (!secret)
            return std::nullopt;
        Variant fields(g_variant_get_child_value(secret.get(), 0));
        Variant bytes(g_variant_get_child_value(fields.get(), 2));
        gsize length = 0;
        const auto* data = static_cast<const gchar*>(g_variant_get_fixed_array(bytes.get(), &length, 1));
        if (length > 0 && !g_utf8_validate(data, static_cast<gssize>(length), nullptr))
            return std::nullopt;
        return std::string(data ? data : "", length);
    }

    ~Session()
    {
        if (!session_.empty())
            call(bus_.get(), session_.c_str(), "org.freedesktop.Secret.Session", "Close", nullptr, "()");
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

private:
    std::unique_ptr<GDBusConnection, ObjectUnref> bus_;
    std::string session_;
};

Keychain::Keychain()
    : session_(std::make_unique<Session>())
{
}

Keychain::~Keychain() = default;

std::optional<std::string> Keychain::value(const std::string& account) const
{
    return session_->value(account);
}

std::optional<std::string> keychainValue(const std::string& account)
{
    return Keychain().value(account);
}

}  // namespace vorn
