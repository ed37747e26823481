#include "share/session/Messages.h"
#include "share/session/ShareSender.h"

namespace vorn {

std::optional<ShareSender::SharedFile> ShareSender::loadSharedFile(const ItemProvider&) const
{
    return std::nullopt;
}

ShareOutcome ShareSender::sendFile(const SharedFile&) const
{
    return ShareOutcome::failed(localizedString("share.unsupported"));
}

}  // namespace vorn
