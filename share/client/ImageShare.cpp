#include "share/session/Messages.h"
#include "share/session/ShareSender.h"

namespace vorn {

std::variant<LoadFailure, std::optional<Payload>> ShareSender::loadImage(const ItemProvider&) const
{
    return std::optional<Payload>();
}

ShareOutcome ShareSender::uploadImage(const Payload&) const
{
    return ShareOutcome::failed(localizedString("share.network_error"));
}

}  // namespace vorn
