#pragma once

#include "platform/url/Url.h"
#include "share/core/ShareOutcome.h"

#include <optional>
#include <string>
#include <variant>

namespace vorn {

// Where the user's account is served and the session token that opens it, as the host
// application stored them in the keyring.
struct ServiceAccount {
    Url base;
    std::string token;
};

// The account the stored values name, or the outcome that ends the share before anything is
// sent: missing or unusable values give "share.signed_out", a stored address the token may not
// go to (neither https nor this machine) "share.address_not_allowed".
std::variant<ServiceAccount, ShareOutcome> accountFromStoredValues(const std::optional<std::string>& token,
                                                                   const std::optional<std::string>& address);

}  // namespace vorn
