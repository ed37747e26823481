#pragma once

#include "platform/http/HttpTransfer.h"
#include "share/session/ShareSender.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// The attachment id of an accepted upload: a non-empty string "id" of a JSON object body.
std::optional<std::string> attachmentId(std::string_view body);

// The answer to an attachment upload as the share goes on with it. Unlike the other
// uploads, a reason the service gives wins over 401 and 403, a timeout is never a success,
// and an accepted answer without a usable id (none, or a body that never came whole) ends
// the share with "share.bad_answer".
ShareSender::AttachmentUploadResult attachmentUploadResult(const HttpResponse& response);

}  // namespace vorn
