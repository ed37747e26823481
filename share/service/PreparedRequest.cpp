/*
 * Collects what a service request needs and flattens it into the transfer that the HTTP layer
 * sends.
 */
#include "share/service/PreparedRequest.h"

#include <strings.h>

namespace vorn {

void PreparedRequest::setValue(const std::string& header, std::string value)
{
    // Header names are case-insensitive in HTTP, so setting "content-type" after "Content-Type"
    // replaces the value in place instead of adding a second header.
    for (auto& [name, existing] : headers) {
        if (strcasecmp(name.c_str(), header.c_str()) == 0) {
            existing = std::move(value);
            return;
        }
    }
    headers.emplace_back(header, std::move(value));
}

HttpRequest httpRequestOf(const PreparedRequest& request, const UploadObserver& uploadProgress)
{
    HttpRequest transfer;
    transfer.url = request.url.absoluteString();
    transfer.method = request.method;
    transfer.headers = request.headers;
    transfer.body = request.body ? &*request.body : nullptr;
    transfer.bodySource = request.streamedBody.get();
    transfer.idleTimeoutSeconds = request.timeoutInterval;
    transfer.uploadProgress = uploadProgress;
    return transfer;
}

PreparedRequest makeServiceRequest(const ServiceAccount& account, std::string_view path)
{
    // The values follow the struct's member order, so reordering its fields breaks this line;
    // `streamedBody` keeps its null default.
    PreparedRequest request {account.base.appendingPathComponent(path), "POST", {}, std::nullopt, 60};
    request.setValue("Authorization", "Bearer " + account.token);
    return request;
}

}  // namespace vorn
