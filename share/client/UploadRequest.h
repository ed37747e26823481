#pragma once

#include "platform/http/HttpTransfer.h"
#include "share/client/Multipart.h"
#include "share/client/PreparedRequest.h"
#include "share/session/ShareOutcome.h"

#include <memory>
#include <optional>
#include <string>

namespace vorn {

// The outcome of an upload whose payload can't be sent whole (see
// MultipartBody::payloadProblem): "share.file_unreadable", "share.file_changed" or
// "share.file_not_fixed_size". Nothing while it can be.
std::optional<ShareOutcome> payloadFailure(const MultipartBody& body);

// Sends an image or a recording: `request` with `body` streamed as it goes, classified as
// performRequest does, except that a payload that can't be sent whole ends the share with
// its payloadFailure: refused before sending, or stopped short, so the service took nothing.
ShareOutcome performUpload(PreparedRequest request, const std::shared_ptr<MultipartBody>& body, const std::string& successMessage,
                           const UploadObserver& uploadProgress);

}  // namespace vorn
