#include "share/session/ShareSender.h"

#include "share/session/Messages.h"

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

ShareSender::ShareSender(Url base, std::string token, JpegConverter jpegData, UploadObserver uploadProgress)
    : base_(std::move(base))
    , token_(std::move(token))
    , jpegData_(std::move(jpegData))
    , uploadProgress_(std::move(uploadProgress))
{
}

std::shared_ptr<ShareSender> ShareSender::observingUploads(UploadObserver observer) const
{
    return std::make_shared<ShareSender>(base_, token_, jpegData_, std::move(observer));
}

SenderResult makeShareSender(const KeychainLookup& lookup, JpegConverter jpegData)
{
    const auto signedOut = [] {
        return ShareOutcome::failed(localizedString("share.signed_out"));
    };
    auto token = lookup("session_token");
    if (!token || !fitsInHeader(*token))
        return signedOut();
    auto address = lookup("api_host");
    if (!address || address->empty())
        return signedOut();
    auto base = Url::parse(*address);
    if (!base || !keepsTokenPrivate(*base))
        return ShareOutcome::failed(localizedString("share.address_not_allowed"));
    return std::make_shared<ShareSender>(std::move(*base), std::move(*token), std::move(jpegData));
}

}  // namespace vorn
