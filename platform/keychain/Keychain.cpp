#include "platform/keychain/Keychain.h"

#include "platform/base/RuntimeLibrary.h"
#include "platform/text/Utf8.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>

// The Secret Service's D-Bus API through sd-bus, each call synchronous in the calling thread:
// a "plain" session (the value crosses the session bus as it is, as with every client on the
// same bus), SearchItems on the three attributes, GetSecret of the first unlocked match.
// Locked matches are left alone, so nothing is unlocked and no prompt can appear.

namespace vorn {

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kSessionInterface = "org.freedesktop.Secret.Session";

using Clock = std::chrono::steady_clock;

// sd-bus is opened where the keyring is read, not linked: linking libsystemd (and the
// compression and crypto libraries it brings) made every start of the share tool dearer
// (`vorn-share --version`: 3.3 ms of CPU time against 2.0), while the share tool's keyring
// child pays for the load as the share tool goes on: a text share takes as long either way,
// and as long as with the tool's own D-Bus client before (bench/chat, within 0.5 ms of 31 ms).
// Without libsystemd the keyring can't be reached: no bus.
#define VORN_SD_BUS_FUNCTIONS(F)                                                                                                 \
    F(openUser, sd_bus_open_user)                                                                                                \
    F(setMethodCallTimeout, sd_bus_set_method_call_timeout)                                                                      \
    F(isReady, sd_bus_is_ready)                                                                                                  \
    F(isOpen, sd_bus_is_open)                                                                                                    \
    F(process, sd_bus_process)                                                                                                   \
    F(wait, sd_bus_wait)                                                                                                         \
    F(flush, sd_bus_flush)                                                                                                       \
    F(closeUnref, sd_bus_close_unref)                                                                                            \
    F(callMethod, sd_bus_call_method)                                                                                            \
    F(send, sd_bus_send)                                                                                                         \
    F(newMethodCall, sd_bus_message_new_method_call)                                                                             \
    F(setExpectReply, sd_bus_message_set_expect_reply)                                                                           \
    F(hasSignature, sd_bus_message_has_signature)                                                                                \
    F(enterContainer, sd_bus_message_enter_container)                                                                            \
    F(read, sd_bus_message_read)                                                                                                 \
    F(readArray, sd_bus_message_read_array)                                                                                      \
    F(skip, sd_bus_message_skip)                                                                                                 \
    F(messageUnref, sd_bus_message_unref)                                                                                        \
    F(errorFree, sd_bus_error_free)

struct SdBus {
    VORN_RUNTIME_FUNCTIONS(VORN_SD_BUS_FUNCTIONS)
};

// The sd-bus of the libsystemd the program was built against, or nothing.
const SdBus* sdBus()
{
    return loadRuntimeFunctions<SdBus>({"libsystemd.so.0"}).value_or(nullptr);
}

struct BusClose {
    void operator()(sd_bus* bus) const { sdBus()->closeUnref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sdBus()->messageUnref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

class CallError {
public:
    CallError() = default;
    ~CallError() { sdBus()->errorFree(&error_); }
    CallError(const CallError&) = delete;
    CallError& operator=(const CallError&) = delete;
    sd_bus_error* get() { return &error_; }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

std::uint64_t microseconds(Clock::duration duration)
{
    return static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::microseconds>(duration).count());
}

// A failure on the bus that leaves it of no further use: the connection broke, or what came
// could not be read (malformed, or larger than this process may hold).
bool busFailed(sd_bus* bus, int error)
{
    return sdBus()->isOpen(bus) <= 0 || error == -ENOMEM || error == -ENOBUFS || error == -EBADMSG || error == -EPROTO;
}

}  // namespace

class Keychain::Session {
public:
    explicit Session(std::chrono::milliseconds replyWait)
    {
        sd_bus* opened = nullptr;
        // $DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus; a bus is never started.
        if (!sd_ || sd_->openUser(&opened) < 0) {
            unavailable_ = KeyringUnavailable::noBus;
            return;
        }
        bus_.reset(opened);
        if (sd_->setMethodCallTimeout(bus_.get(), microseconds(replyWait)) < 0) {
            unavailable_ = KeyringUnavailable::noBus;
            return;
        }
        if (!waitUntilReady(Clock::now() + replyWait))
            return;
        Message reply;
        if (!call(reply, kServicePath, kServiceInterface, "OpenSession", "sv", "plain", "s", "")
            || sd_->hasSignature(reply.get(), "vo") <= 0) {
            // Whatever answers in the Secret Service's place, if anything, is not one.
            if (!unavailable_)
                unavailable_ = KeyringUnavailable::noSecretService;
            return;
        }
        const char* path = nullptr;
        if (sd_->skip(reply.get(), "v") >= 0 && sd_->read(reply.get(), "o", &path) > 0)
            session_ = path;
    }

    std::optional<std::string> value(const std::string& account)
    {
        // A keyring that stopped answering is not waited for again.
        if (session_.empty() || unavailable_)
            return std::nullopt;
        Message found;
        if (!call(found, kServicePath, kServiceInterface, "SearchItems", "a{ss}", 3, kKeychainServiceAttribute, kKeychainService,
                  kKeychainAccountAttribute, account.c_str(), kKeychainAccessGroupAttribute, kKeychainAccessGroup)
            || sd_->hasSignature(found.get(), "aoao") <= 0)
            return std::nullopt;
        // Only the unlocked matches, the first of them.
        const char* item = nullptr;
        if (sd_->enterContainer(found.get(), 'a', "o") <= 0 || sd_->read(found.get(), "o", &item) <= 0)
            return std::nullopt;
        Message secret;
        if (!call(secret, item, kItemInterface, "GetSecret", "o", session_.c_str())
            || sd_->hasSignature(secret.get(), "(oayays)") <= 0)
            return std::nullopt;
        const char* session = nullptr;
        const void* parameters = nullptr;
        const void* bytes = nullptr;
        std::size_t parametersSize = 0;
        std::size_t size = 0;
        if (sd_->enterContainer(secret.get(), 'r', "oayays") <= 0 || sd_->read(secret.get(), "o", &session) <= 0
            || sd_->readArray(secret.get(), 'y', &parameters, &parametersSize) < 0
            || sd_->readArray(secret.get(), 'y', &bytes, &size) < 0)
            return std::nullopt;
        std::string text = size ? std::string(static_cast<const char*>(bytes), size) : std::string();
        if (!isUtf8Text(text))
            return std::nullopt;
        return text;
    }

    ~Session()
    {
        // Closed on a keyring that answered; one that did not may not read it either.
        if (session_.empty() || unavailable_)
            return;
        sd_bus_message* close = nullptr;
        if (sd_->newMethodCall(bus_.get(), &close, kBusName, session_.c_str(), kSessionInterface, "Close") < 0)
            return;
        Message owned(close);
        if (sd_->setExpectReply(close, 0) >= 0 && sd_->send(bus_.get(), close, nullptr) >= 0)
            sd_->flush(bus_.get());
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::optional<KeyringUnavailable> unavailable() const { return unavailable_; }

private:
    // Authentication and the bus's Hello, by `deadline`: sd-bus's own wait for them is longer.
    bool waitUntilReady(Clock::time_point deadline)
    {
        while (sd_->isReady(bus_.get()) <= 0) {
            int progress = sd_->process(bus_.get(), nullptr);
            if (progress > 0)
                continue;
            const auto left = deadline - Clock::now();
            if (progress == -ETIMEDOUT || (progress == 0 && left <= Clock::duration::zero())) {
                unavailable_ = KeyringUnavailable::noAnswer;
                return false;
            }
            if (progress < 0 || sd_->wait(bus_.get(), microseconds(left)) < 0) {
                unavailable_ = KeyringUnavailable::noBus;
                return false;
            }
        }
        return true;
    }

    // The call's answer into `reply`; a call that went unanswered or broke the bus makes the
    // keyring unavailable, from then on. An error answer leaves it available: the keyring
    // answered.
    template <typename... Arguments>
    bool call(Message& reply, const char* path, const char* interface, const char* member, const char* signature,
              Arguments... arguments)
    {
        CallError error;
        sd_bus_message* answer = nullptr;
        const int called
            = sd_->callMethod(bus_.get(), kBusName, path, interface, member, error.get(), &answer, signature, arguments...);
        reply.reset(answer);
        if (called >= 0)
            return true;
        if (called == -ETIMEDOUT)
            unavailable_ = KeyringUnavailable::noAnswer;
        else if (busFailed(bus_.get(), called))
            unavailable_ = KeyringUnavailable::noBus;
        return false;
    }

    const SdBus* sd_ = sdBus();
    Bus bus_;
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
