#include "share/client/UploadRequest.h"

#include "share/client/PerformRequest.h"
#include "share/session/Messages.h"

namespace vorn {

std::optional<ShareOutcome> payloadFailure(const MultipartBody& body)
{
    auto problem = body.payloadProblem();
    if (!problem)
        return std::nullopt;
    switch (*problem) {
    case PayloadProblem::changed:
        return ShareOutcome::failed(localizedString("share.file_changed"));
    case PayloadProblem::notFixedSize:
        return ShareOutcome::failed(localizedString("share.file_not_fixed_size"));
    case PayloadProblem::unreadable:
        break;
    }
    return ShareOutcome::failed(localizedString("share.file_unreadable"));
}

ShareOutcome performUpload(PreparedRequest request, const std::shared_ptr<MultipartBody>& body, const std::string& successMessage,
                           const UploadObserver& uploadProgress)
{
    if (auto refused = payloadFailure(*body))
        return std::move(*refused);
    request.streamedBody = body;
    auto outcome = performRequest(request, successMessage, std::nullopt, uploadProgress);
    if (auto stopped = payloadFailure(*body))
        return std::move(*stopped);
    return outcome;
}

}  // namespace vorn
