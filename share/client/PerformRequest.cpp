#include "share/client/PerformRequest.h"

#include "share/session/Messages.h"

namespace vorn {

ShareOutcome performRequest(const PreparedRequest&, const std::string&, const std::optional<std::string>&)
{
    return ShareOutcome::failed(localizedString("share.network_error"));
}

std::optional<std::string> serverReason(std::string_view)
{
    return std::nullopt;
}

}  // namespace vorn
