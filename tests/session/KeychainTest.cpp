// Credentials read from a real gnome-keyring. Runs only inside with-private-keyring.sh,
// which gives every test a keyring of its own in a temporary HOME; no user's keyring is
// ever touched. Tokens are compared with EXPECT_TRUE so that no failure prints one.
#include "platform/keychain/Keychain.h"
#include "share/service/ServiceAccount.h"

#include "tests/support/Facility.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TestBuses.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>

namespace vorn {
namespace {

// One value read as the share tool reads it: a connection of its own, one call.
std::optional<std::string> keychainValue(const std::string& account)
{
    return Keychain().value(account);
}

// Matches items by the share tool's attributes alone, whichever schema stored them.
const SecretSchema* anySchema()
{
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {kKeychainServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {kKeychainAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {kKeychainAccessGroupAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

class KeychainTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("VORN_PRIVATE_KEYRING"))
            VORN_NEEDS("keyring", false, "a private keyring: run through tests/session/with-private-keyring.sh");
        GError* error = nullptr;
        service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        ASSERT_TRUE(service) << (error ? error->message : "no Secret Service");
        // Each test starts from a keyring without the share tool's items.
        for (const char* itemService : {kKeychainService, "ai.quintrel.vorn.other"})
            secret_password_clear_sync(anySchema(), nullptr, nullptr, kKeychainServiceAttribute, itemService, nullptr);
    }

    void TearDown() override
    {
        if (service)
            g_object_unref(service);
    }

    // Stores raw bytes through libsecret's own API, as the host application would.
    void store(const std::string& account, const std::string& bytes, const char* service_ = kKeychainService,
               const char* group = kKeychainAccessGroup)
    {
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>(kKeychainServiceAttribute), const_cast<char*>(service_));
        g_hash_table_insert(attributes, const_cast<char*>(kKeychainAccountAttribute), const_cast<char*>(account.c_str()));
        g_hash_table_insert(attributes, const_cast<char*>(kKeychainAccessGroupAttribute), const_cast<char*>(group));
        SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
        GError* error = nullptr;
        gboolean stored = secret_service_store_sync(service, nullptr, attributes, SECRET_COLLECTION_DEFAULT, "Vorn test item",
                                                    value, nullptr, &error);
        secret_value_unref(value);
        g_hash_table_unref(attributes);
        ASSERT_TRUE(stored) << (error ? error->message : "store failed");
    }

    // Stores the way an administrator would, with secret-tool.
    static void storeWithSecretTool(const std::string& account, const std::string& text)
    {
        std::string command = std::string("secret-tool store --label='Vorn (secret-tool)' service ") + kKeychainService
            + " account " + account + " access_group " + kKeychainAccessGroup;
        FILE* pipe = popen(command.c_str(), "w");
        ASSERT_TRUE(pipe);
        std::fwrite(text.data(), 1, text.size(), pipe);
        ASSERT_EQ(pclose(pipe), 0) << "secret-tool store failed";
    }

    SecretService* service = nullptr;
};

TEST_F(KeychainTest, FindsWhatSecretToolStored)
{
    storeWithSecretTool("session_token", "  token from secret-tool ");
    storeWithSecretTool("api_host", "https://vorn.example/api/");
    auto token = keychainValue("session_token");
    ASSERT_TRUE(token);
    EXPECT_TRUE(*token == "  token from secret-tool ") << "white space must be kept";
    EXPECT_EQ(keychainValue("api_host"), "https://vorn.example/api/");
}

TEST_F(KeychainTest, ValuesComeBackExactlyOrNotAtAll)
{
    struct Case {
        const char* name;
        std::string stored;
        std::optional<std::string> read;
    };
    const Case cases[] = {
        {"white space and line ends kept", " \tpadded value\r\n", " \tpadded value\r\n"},
        {"empty is a value", "", ""},
        {"UTF-8 text",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x9C\x93",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x9C\x93"},
        {"bytes that are not UTF-8", "tok\xFF\xFE", std::nullopt},
        {"a lone continuation byte", "\x80", std::nullopt},
        {"an embedded NUL", std::string("to\0k", 4), std::nullopt},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        store("session_token", each.stored);
        auto read = keychainValue("session_token");
        EXPECT_EQ(read.has_value(), each.read.has_value());
        if (read && each.read) {
            EXPECT_TRUE(*read == *each.read);
        }
    }
}

TEST_F(KeychainTest, OnlyTheSharedGroupAndServiceAreRead)
{
    store("session_token", "other group", kKeychainService, "ZZZZZZZZZZ.ai.quintrel.vorn.shared");
    store("session_token", "other service", "ai.quintrel.vorn.other");
    store("api_host", "https://vorn.example/");
    EXPECT_FALSE(keychainValue("session_token"));
    EXPECT_EQ(keychainValue("api_host"), "https://vorn.example/");
    EXPECT_FALSE(keychainValue("SESSION_TOKEN"));
}

TEST_F(KeychainTest, TheAccountIsTakenFromTheKeyringUnderTheSameRules)
{
    struct Case {
        const char* name;
        std::optional<std::string> token;
        std::optional<std::string> address;
        bool built;
    };
    using std::nullopt;
    const Case cases[] = {
        {"both present", " tok ", "https://vorn.example/api", true},
        {"empty token", "", "http://127.0.0.1:8080/", true},
        {"address missing", "tok", nullopt, false},
        {"address empty", "tok", "", false},
        {"token with a line end", "tok\r\n", "https://vorn.example/", false},
        {"plain http off this machine", "tok", "http://vorn.example/", false},
        {"plain http to ::1", "tok", "http://[::1]:8080/", true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Every case starts from an empty keyring: remove what the last one stored.
        for (const char* account : {"session_token", "api_host"}) {
            secret_password_clear_sync(anySchema(), nullptr, nullptr, kKeychainServiceAttribute, kKeychainService,
                                       kKeychainAccountAttribute, account, kKeychainAccessGroupAttribute, kKeychainAccessGroup,
                                       nullptr);
        }
        ASSERT_FALSE(keychainValue("session_token"));
        if (each.token)
            store("session_token", *each.token);
        if (each.address)
            store("api_host", *each.address);
        Keychain keychain;
        auto made = accountFromStoredValues(keychain.value("session_token"), keychain.value("api_host"));
        auto* account = std::get_if<ServiceAccount>(&made);
        ASSERT_EQ(account != nullptr, each.built);
        if (account) {
            EXPECT_TRUE(account->token == *each.token);
            EXPECT_EQ(account->base.absoluteString(), *each.address);
        }
    }
}

// Last: a locked keyring can't be unlocked again without a prompt.
TEST_F(KeychainTest, ALockedKeyringGivesNoValue)
{
    store("session_token", "tok");
    ASSERT_TRUE(keychainValue("session_token"));

    GError* error = nullptr;
    SecretCollection* collection
        = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(collection) << (error ? error->message : "no default collection");
    GList* objects = g_list_append(nullptr, collection);
    ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
    g_list_free(objects);
    g_object_unref(collection);

    Keychain keychain;
    EXPECT_FALSE(keychain.value("session_token"));
    EXPECT_FALSE(keychain.unavailable()) << "a locked keyring answers: the user is signed out";
}

// A keyring that can't be asked at all says why, one cause apart from the others; the
// private keyring answers, with or without the item.
TEST(KeyringReach, AKeyringOutOfReachSaysWhy)
{
    test::TemporaryFolder folder;
    test::BusWithoutServices busWithoutServices;
    test::SilentBus silentBus;
    struct Case {
        const char* name;
        std::optional<std::string> busAddress;
        std::optional<std::string> runtimeDir;
        std::optional<KeyringUnavailable> unavailable;
    };
    const Case cases[] = {
        {"no bus at the address", "unix:path=" + folder.file("no-bus"), std::nullopt, KeyringUnavailable::noBus},
        {"no bus named at all", std::nullopt, std::nullopt, KeyringUnavailable::noBus},
        {"no bus in the runtime folder", std::nullopt, folder.path().string(), KeyringUnavailable::noBus},
        {"a bus without a Secret Service", busWithoutServices.address(), std::nullopt, KeyringUnavailable::noSecretService},
        {"no answer in time", silentBus.address(), std::nullopt, KeyringUnavailable::noAnswer},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        test::ScopedVariable address("DBUS_SESSION_BUS_ADDRESS");
        test::ScopedVariable runtime("XDG_RUNTIME_DIR");
        address.set(each.busAddress);
        runtime.set(each.runtimeDir);
        const auto started = std::chrono::steady_clock::now();
        Keychain keychain(std::chrono::milliseconds(300));
        EXPECT_FALSE(keychain.value("session_token"));
        EXPECT_EQ(keychain.unavailable(), each.unavailable);
        // Once out of reach, it is not waited for again.
        EXPECT_FALSE(keychain.value("api_host"));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    }
    if (std::getenv("VORN_PRIVATE_KEYRING")) {
        Keychain keychain;
        keychain.value("no such account");
        EXPECT_FALSE(keychain.unavailable()) << "the private keyring answers";
    }
}

}  // namespace
}  // namespace vorn
