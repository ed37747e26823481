#include "share/client/UploadRequest.h"

#include "share/client/PerformRequest.h"
#include "share/session/Messages.h"

namespace vorn {

ShareOutcome performUpload(PreparedRequest request, const std::shared_ptr<MultipartBody>& body, const std::string& successMessage,
                           const UploadObserver& uploadProgress)
{
    request.streamedBody = body;
    auto outcome = performRequest(request, successMessage, std::nullopt, uploadProgress);
    if (body->payloadUnreadable())
        return ShareOutcome::failed(localizedString("share.file_unreadable"));
    return outcome;
}

}  // namespace vorn
