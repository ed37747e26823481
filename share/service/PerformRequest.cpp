#include "share/service/PerformRequest.h"

#include "platform/json/JsonMember.h"
#include "share/core/Messages.h"
#include "share/core/OutsideText.h"
#include "share/service/ResponseClassification.h"

namespace vorn {

ShareOutcome classifyResponse(const HttpResponse& response, const std::string& successMessage,
                              const std::optional<std::string>& timeoutMessage)
{
    long status = response.isHttp ? response.status : 0;
    // The service took the request: whatever became of the rest of its answer, nothing of
    // which is read.
    if (status >= 200 && status <= 299)
        return ShareOutcome::succeeded(successMessage);
    // The service has the whole request and holds its answer: for a file message that means
    // it is still reading the file. A timeout before that is a request that never arrived;
    // one after the answer began is an answer that never ended.
    if (response.transfer == HttpResponse::Transfer::timedOut && response.requestSent && !response.answerBegun && timeoutMessage)
        return ShareOutcome::succeeded(*timeoutMessage);
    if (response.transfer != HttpResponse::Transfer::completed)
        return ShareOutcome::failed(localizedString("share.network_error"));

    if (status == 401 || status == 403)
        return ShareOutcome::failed(localizedString("share.session_expired"));
    if (!response.bodyTooLarge) {
        if (auto reason = serverReason(response.body))
            return ShareOutcome::failed(std::move(*reason));
    }
    return ShareOutcome::failed(localizedFormat("share.rejected", std::to_string(status)));
}

ShareOutcome performRequest(HttpConnection& connection, const PreparedRequest& request, const std::string& successMessage,
                            const std::optional<std::string>& timeoutMessage, const UploadObserver& uploadProgress)
{
    HttpRequest transfer = httpRequestOf(request, uploadProgress);
    // Nothing of an accepted answer is read, so none of it is kept.
    transfer.keepSuccessBody = false;
    return classifyResponse(connection.transfer(transfer, kMaxResponseBody), successMessage, timeoutMessage);
}

std::optional<std::string> serverReason(std::string_view body)
{
    // Only an object can carry a reason; anything else is not worth parsing.
    auto start = body.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || body[start] != '{')
        return std::nullopt;
    auto reason = jsonStringMember(body, "reason");
    if (!reason)
        return std::nullopt;
    // The reason is shown in the terminal or the sheet: cleaned of controls and bounded
    // first. Nothing left of it is no reason.
    auto text = displayableText(*reason);
    if (text.empty())
        return std::nullopt;
    return text;
}

}  // namespace vorn
