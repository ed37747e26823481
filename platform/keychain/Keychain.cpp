#include "platform/keychain/Keychain.h"

#include "platform/dbus/SessionBus.h"
#include "platform/text/Utf8.h"

#include <memory>
#include <string_view>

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
constexpr const char* kSessionInterface = "org.freedesktop.Secret.Session";

dbus::MethodCall secretCall(std::string path, const char* interface, const char* method)
{
    return dbus::MethodCall(kBusName, std::move(path), interface, method);
}

}  // namespace

class Keychain::Session {
public:
    explicit Session(std::chrono::milliseconds replyWait)
    {
        auto bus = dbus::SessionBus::connect(replyWait);
        if (!bus) {
            unavailable_ = KeyringUnavailable::noBus;
            return;
        }
        bus_.emplace(std::move(*bus));
        auto open = secretCall(kServicePath, kServiceInterface, "OpenSession");
        open.body.string("plain");
        open.body.variantString("");
        auto opened = call(open);
        if (!opened || opened->signature != "vo") {
            // Whatever answers in the Secret Service's place, if anything, is not one.
            if (!unavailable_)
                unavailable_ = KeyringUnavailable::noSecretService;
            return;
        }
        dbus::BodyReader reply(*opened);
        std::string output;
        std::string path;
        if (reply.signature(output) && reply.skip(output) && reply.string(path))
            session_ = path;
    }

    std::optional<std::string> value(const std::string& account)
    {
        // A keyring that stopped answering is not waited for again.
        if (session_.empty() || unavailable_)
            return std::nullopt;
        auto search = secretCall(kServicePath, kServiceInterface, "SearchItems");
        search.body.stringDictionary({{kKeychainServiceAttribute, kKeychainService},
                                      {kKeychainAccountAttribute, account},
                                      {kKeychainAccessGroupAttribute, kKeychainAccessGroup}});
        auto found = call(search);
        if (!found || found->signature != "aoao")
            return std::nullopt;
        // Only the unlocked matches, the first of them.
        dbus::BodyReader matches(*found);
        std::size_t unlockedEnd = 0;
        std::string item;
        if (!matches.array(4, unlockedEnd) || matches.atEnd(unlockedEnd) || !matches.string(item))
            return std::nullopt;
        auto get = secretCall(item, kItemInterface, "GetSecret");
        get.body.objectPath(session_);
        auto secret = call(get);
        if (!secret || secret->signature != "(oayays)")
            return std::nullopt;
        dbus::BodyReader fields(*secret);
        std::string session;
        std::string parameters;
        std::string bytes;
        if (!fields.structure() || !fields.string(session) || !fields.bytes(parameters) || !fields.bytes(bytes))
            return std::nullopt;
        if (!isUtf8Text(bytes))
            return std::nullopt;
        return bytes;
    }

    ~Session()
    {
        if (session_.empty())
            return;
        auto close = secretCall(session_, kSessionInterface, "Close");
        close.noReply = true;
        bus_->send(close);
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::optional<KeyringUnavailable> unavailable() const { return unavailable_; }

private:
    // The call's answer; a call that went unanswered or lost the bus makes the keyring
    // unavailable, from then on. An error answer leaves it available: the keyring answered.
    Result<dbus::BusMessage> call(const dbus::MethodCall& method)
    {
        auto answer = bus_->call(method);
        if (answer)
            return answer;
        if (bus_->lastFailure() == dbus::SessionBus::CallFailure::noAnswer)
            unavailable_ = KeyringUnavailable::noAnswer;
        else if (bus_->lastFailure() == dbus::SessionBus::CallFailure::connectionLost)
            unavailable_ = KeyringUnavailable::noBus;
        return answer;
    }

    std::optional<dbus::SessionBus> bus_;
    std::string session_;
    std::optional<KeyringUnavailable> unavailable_;
};

Keychain::Keychain(std::chrono::milliseconds replyWait)
    : session_(std::make_unique<Session>(replyWait))
{
}

Keychain::~Keychain() = default;

std::optional<std::string> Keychain::value(const std::string& account) const
{
    return session_->value(account);
}

std::optional<KeyringUnavailable> Keychain::unavailable() const
{
    return session_->unavailable();
}

}  // namespace vorn
