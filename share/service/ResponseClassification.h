#pragma once

#include "platform/http/HttpTransfer.h"
#include "share/core/ShareOutcome.h"

#include <optional>
#include <string>

namespace vorn {

// The outcome of an answered, timed-out or failed transfer of a chat, image or meeting
// request: accepted (a 2xx status, whatever became of the rest of the answer), still being
// read (a timeout with the request out and no byte of the answer in, where a timeout
// message is given), a failed transfer, session expired, refused (with the service's reason
// or the status), in that order of precedence.
ShareOutcome classifyResponse(const HttpResponse& response, const std::string& successMessage,
                              const std::optional<std::string>& timeoutMessage);

}  // namespace vorn
