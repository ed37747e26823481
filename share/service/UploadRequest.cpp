/*
 * Sends an upload and lets a payload problem take precedence over the transfer's outcome, asking
 * the body before the transfer and again after it has been read.
 */
#include "share/service/UploadRequest.h"

#include "share/core/Messages.h"
#include "share/service/PerformRequest.h"

namespace vorn {

std::optional<ShareOutcome> payloadFailure(const MultipartBody& body)
{
    auto problem = body.payloadProblem();
    if (!problem)
        return std::nullopt;
    // With no default label, a compiler can warn about an unhandled new problem.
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

ShareOutcome performUpload(HttpConnection& connection, PreparedUpload upload, const std::string& successMessage,
                           const UploadObserver& uploadProgress)
{
    if (auto refused = payloadFailure(*upload.body))
        return std::move(*refused);
    // Shared rather than moved, because the body is asked again after the transfer.
    upload.request.streamedBody = upload.body;
    // Without a timeout message, a timeout while waiting for the answer counts as a network error,
    // not success.
    auto outcome = performRequest(connection, upload.request, successMessage, std::nullopt, uploadProgress);
    if (auto stopped = payloadFailure(*upload.body))
        return std::move(*stopped);
    return outcome;
}

}  // namespace vorn
