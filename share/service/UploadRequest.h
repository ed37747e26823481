#pragma once

#include "platform/http/HttpTransfer.h"
#include "share/core/ShareOutcome.h"
#include "share/service/Multipart.h"
#include "share/service/PreparedRequest.h"

#include <memory>
#include <optional>
#include <string>

namespace vorn {

// An upload as a sender builds it: the request, and the multipart body streamed with it.
struct PreparedUpload {
    PreparedRequest request;
    std::shared_ptr<MultipartBody> body;
};

// The outcome of an upload whose payload can't be sent whole (see
// MultipartBody::payloadProblem): "share.file_unreadable", "share.file_changed" or
// "share.file_not_fixed_size". Nothing while it can be.
std::optional<ShareOutcome> payloadFailure(const MultipartBody& body);

// Sends an image or a recording on `connection`, classified as performRequest does, except
// that a payload that can't be sent whole ends the share with its payloadFailure: refused
// before sending, or stopped short, so the service took nothing.
ShareOutcome performUpload(HttpConnection& connection, PreparedUpload upload, const std::string& successMessage,
                           const UploadObserver& uploadProgress);

}  // namespace vorn
