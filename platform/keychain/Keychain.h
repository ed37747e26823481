#pragma once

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

// The text stored in the Secret Service under the service, access group and the given
// account, or nothing. No Secret Service on the bus, a locked collection, bytes that are
// not UTF-8 and every other error all mean nothing; they are not told apart. Nothing is
// ever unlocked and no prompt is ever shown. Items stored with `secret-tool store service S
// account A access_group G` are found.
std::optional<std::string> keychainValue(const std::string& account);

// One connection to the Secret Service for several reads: each value() answers as
// keychainValue does.
class Keychain {
public:
    Keychain();
    ~Keychain();
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

    std::optional<std::string> value(const std::string& account) const;

private:
    class Session;
    std::unique_ptr<Session> session_;
};

}  // namespace vorn
