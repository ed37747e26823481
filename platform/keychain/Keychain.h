#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace vorn {

// The item attributes under which the host application stores the share tool's credentials.
inline constexpr const char* kKeychainService = "ai.quintrel.vorn.vault";
inline constexpr const char* kKeychainAccessGroup = "R8KQ2ZT6WN.ai.quintrel.vorn.shared";
// The names of the attributes an item is found by.
inline constexpr const char* kKeychainServiceAttribute = "service";
inline constexpr const char* kKeychainAccountAttribute = "account";
inline constexpr const char* kKeychainAccessGroupAttribute = "access_group";

// How long the keyring gets to answer each call, as long as other D-Bus clients wait.
inline constexpr std::chrono::milliseconds kKeychainReplyWait = std::chrono::seconds(25);

// Why the keyring could not be asked at all: no session bus to reach it by, no Secret
// Service on the bus, or no answer in time. A locked keyring or a missing item is none of
// these: the keyring answered.
enum class KeyringUnavailable { noBus, noSecretService, noAnswer };

// One connection to the Secret Service for several reads. value() gives the text stored under
// the service, access group and the given account, or nothing. An unreachable keyring, a
// locked collection, bytes that are not UTF-8 and every other error all mean nothing there
// (unavailable() tells the first apart). Nothing is ever unlocked and no prompt is ever
// shown. Items stored with `secret-tool store service S account A access_group G` are found.
class Keychain {
public:
    explicit Keychain(std::chrono::milliseconds replyWait = kKeychainReplyWait);
    ~Keychain();
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

    std::optional<std::string> value(const std::string& account) const;
    // Why the keyring could not be asked, once the connection or a read found out; nothing
    // while it answers.
    std::optional<KeyringUnavailable> unavailable() const;

private:
    class Session;
    std::unique_ptr<Session> session_;
};

}  // namespace vorn
