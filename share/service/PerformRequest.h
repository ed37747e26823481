#pragma once

#include "platform/http/HttpTransfer.h"
#include "share/core/ShareOutcome.h"
#include "share/service/PreparedRequest.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// The most of a response body that is read; a longer one counts as no reason at all.
inline constexpr std::size_t kMaxResponseBody = 1024 * 1024;

// Sends the request once on `connection` and turns whatever comes back into the outcome to
// show. An upload passes `uploadProgress`, which is told how far the body has gone; it never
// changes the outcome.
ShareOutcome performRequest(HttpConnection& connection, const PreparedRequest& request, const std::string& successMessage,
                            const std::optional<std::string>& timeoutMessage, const UploadObserver& uploadProgress = {});

// The service's explanation of a refusal: a non-empty string "reason" of a JSON object body,
// made displayable (see displayableText).
std::optional<std::string> serverReason(std::string_view body);

}  // namespace vorn
