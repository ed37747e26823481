#pragma once

#include "platform/http/HttpTransfer.h"
#include "platform/url/Url.h"
#include "share/core/ShareItem.h"
#include "share/service/ServiceAccount.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

// A request as a sender builds it, before anything is sent: a plain value, so what a
// sender built can be read back.
struct PreparedRequest {
    Url url;
    std::string method = "POST";
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<Bytes> body;
    double timeoutInterval = 60;
    // Instead of `body`: a body streamed while it is sent (the uploads).
    std::shared_ptr<HttpBodySource> streamedBody = nullptr;

    void setValue(const std::string& header, std::string value);
};

// The transfer that sends `request`: it points at the request's body, which must outlive it.
HttpRequest httpRequestOf(const PreparedRequest& request, const UploadObserver& uploadProgress = {});

// POST to `path` under the account's base address with the bearer token and the initial
// 60-second timeout; the sender then sets its own body, content type and timeout.
PreparedRequest makeServiceRequest(const ServiceAccount& account, std::string_view path);

}  // namespace vorn
