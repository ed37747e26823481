#include "share/session/Messages.h"
#include "share/session/ShareSender.h"

namespace vorn {

ShareOutcome ShareSender::share(const std::vector<ExtensionItem>&) const
{
    return ShareOutcome::failed(localizedString("share.unsupported"));
}

}  // namespace vorn
