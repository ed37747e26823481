#pragma once

#include "platform/http/HttpTransfer.h"
#include "share/core/ShareItem.h"
#include "share/core/ShareOutcome.h"
#include "share/service/ServiceAccount.h"
#include "share/service/UploadRequest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorn {

// The most an attachment takes, in decimal: 52,428,800 bytes (50 MiB) are sent, one more is refused.
inline constexpr std::uint64_t kFileLimitBytes = 52'428'800;

// The attachment upload of `file`, read from the file as it is sent ("attachments", see
// attachmentBody); nothing when the file can't be opened for reading.
std::optional<PreparedUpload> prepareAttachmentUpload(const ServiceAccount& account, const SharedFile& file);

// The attachment id of an accepted upload: a non-empty string "id" of a JSON object body.
std::optional<std::string> attachmentId(std::string_view body);

// Either the new attachment's id, or the outcome that ends the share.
using AttachmentUploadResult = std::variant<std::string, ShareOutcome>;

// The answer to an attachment upload as the share goes on with it. Unlike the other
// uploads, a reason the service gives wins over 401 and 403, a timeout is never a success,
// and an accepted answer without a usable id (none, or a body that never came whole) ends
// the share with "share.bad_answer".
AttachmentUploadResult attachmentUploadResult(const HttpResponse& response);

}  // namespace vorn
