#pragma once

#include "platform/http/HttpTransfer.h"
#include "share/client/Multipart.h"
#include "share/client/PreparedRequest.h"
#include "share/session/ShareOutcome.h"

#include <memory>
#include <string>

namespace vorn {

// Sends an image or a recording: `request` with `body` streamed as it goes, classified as
// performRequest does, except that a payload file that changed while it was sent ends the
// share with "share.file_unreadable" (its body stopped short, and the service took nothing).
ShareOutcome performUpload(PreparedRequest request, const std::shared_ptr<MultipartBody>& body, const std::string& successMessage,
                           const UploadObserver& uploadProgress);

}  // namespace vorn
