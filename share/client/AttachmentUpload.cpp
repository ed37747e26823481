#include "share/session/Messages.h"
#include "share/session/ShareSender.h"

namespace vorn {

ShareSender::AttachmentUploadResult ShareSender::uploadAttachment(const SharedFile&) const
{
    return ShareOutcome::failed(localizedString("share.file_unreadable"));
}

}  // namespace vorn
