#include "share/session/Messages.h"
#include "share/session/ShareSender.h"

namespace vorn {

std::variant<LoadFailure, ShareSender::LoadedAudio> ShareSender::loadAudio(const ItemProvider&) const
{
    return LoadedAudio { std::nullopt, "shared.m4a" };
}

ShareOutcome ShareSender::uploadMeeting(const Payload&, const std::string&) const
{
    return ShareOutcome::failed(localizedString("share.network_error"));
}

}  // namespace vorn
