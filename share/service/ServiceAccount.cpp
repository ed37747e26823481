#include "share/service/ServiceAccount.h"

#include "share/core/Messages.h"

namespace vorn {

namespace {

// CR, LF or NUL would let the token end the Authorization header and start one of its own.
bool fitsInHeader(const std::string& token)
{
    return token.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The token travels with every request: only over TLS, or to this machine itself.
bool keepsTokenPrivate(const Url& base)
{
    if (base.scheme() == "https")
        return !base.host().empty();
    return base.scheme() == "http" && base.isLoopbackHost();
}

}  // namespace

std::variant<ServiceAccount, ShareOutcome> accountFromStoredValues(const std::optional<std::string>& token,
                                                                   const std::optional<std::string>& address)
{
    if (!token || !fitsInHeader(*token) || !address || address->empty())
        return ShareOutcome::failed(localizedString("share.signed_out"));
    auto base = Url::parse(*address);
    if (!base || !keepsTokenPrivate(*base))
        return ShareOutcome::failed(localizedString("share.address_not_allowed"));
    return ServiceAccount {std::move(*base), *token};
}

}  // namespace vorn
