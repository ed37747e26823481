#include "share/client/AttachmentUpload.h"

#include "platform/json/JsonMember.h"
#include "share/client/Multipart.h"
#include "share/client/PerformRequest.h"
#include "share/client/PreparedRequest.h"
#include "share/client/UploadRequest.h"
#include "share/session/Messages.h"

namespace vorn {

std::optional<std::string> attachmentId(std::string_view body)
{
    auto id = jsonStringMember(body, "id");
    if (!id || id->empty())
        return std::nullopt;
    return id;
}

ShareSender::AttachmentUploadResult attachmentUploadResult(const HttpResponse& response)
{
    long status = response.isHttp ? response.status : 0;
    // The service took the file, but without its id the chat message can't name it.
    if (status >= 200 && status <= 299) {
        auto id = response.transfer == HttpResponse::Transfer::completed ? attachmentId(response.body) : std::nullopt;
        if (id)
            return *id;
        return ShareOutcome::failed(localizedString("share.bad_answer"));
    }
    if (response.transfer != HttpResponse::Transfer::completed)
        return ShareOutcome::failed(localizedString("share.network_error"));
    if (auto reason = serverReason(response.body))
        return ShareOutcome::failed(*reason);
    if (status == 401 || status == 403)
        return ShareOutcome::failed(localizedString("share.session_expired"));
    return ShareOutcome::failed(localizedFormat("share.rejected", std::to_string(status)));
}

ShareSender::AttachmentUploadResult ShareSender::uploadAttachment(const SharedFile& file, std::uint64_t limitBytes) const
{
    auto boundary = makeBoundary();
    auto body = attachmentBody(file, boundary);
    if (!body)
        return ShareOutcome::failed(localizedString("share.file_unreadable"));
    // Checked on the open file, whose size is the one that is sent.
    if (body->payloadSize() > limitBytes)
        return ShareOutcome::failed(localizedString("share.file_too_large"));
    if (auto refused = payloadFailure(*body))
        return std::move(*refused);

    auto prepared = makeServiceRequest(*this, "attachments");
    prepared.setValue("Content-Type", multipartContentType(boundary));
    prepared.timeoutInterval = 300;

    HttpRequest request;
    request.url = prepared.url.absoluteString();
    request.method = prepared.method;
    request.headers = prepared.headers;
    request.bodySource = &*body;
    request.idleTimeoutSeconds = prepared.timeoutInterval;
    request.uploadProgress = uploadProgress_;
    auto response = httpTransfer(request, kMaxResponseBody);
    // The file was found changed while it was sent: the body stopped short, and the service
    // got nothing it could take.
    if (auto stopped = payloadFailure(*body))
        return std::move(*stopped);
    return attachmentUploadResult(response);
}

}  // namespace vorn
