#include "share/service/AttachmentUpload.h"

#include "platform/json/JsonMember.h"
#include "share/core/Messages.h"
#include "share/service/PerformRequest.h"

namespace vorn {

std::optional<std::string> attachmentId(std::string_view body)
{
    auto id = jsonStringMember(body, "id");
    if (!id || id->empty())
        return std::nullopt;
    return id;
}

AttachmentUploadResult attachmentUploadResult(const HttpResponse& response)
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

std::optional<PreparedUpload> prepareAttachmentUpload(const ServiceAccount& account, const SharedFile& file)
{
    auto boundary = makeBoundary();
    auto body = attachmentBody(file, boundary);
    if (!body)
        return std::nullopt;
    auto request = makeServiceRequest(account, "attachments");
    request.setValue("Content-Type", multipartContentType(boundary));
    request.timeoutInterval = 300;
    return PreparedUpload {std::move(request), std::make_shared<MultipartBody>(std::move(*body))};
}

}  // namespace vorn
