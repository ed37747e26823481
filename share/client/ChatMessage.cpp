#include "share/session/Messages.h"
#include "share/session/ShareSender.h"

namespace vorn {

ShareOutcome ShareSender::sendChatMessage(const std::string&, const std::optional<std::string>&) const
{
    return ShareOutcome::failed(localizedString("share.network_error"));
}

}  // namespace vorn
