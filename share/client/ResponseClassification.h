#pragma once

#include "platform/http/HttpTransfer.h"
#include "share/session/ShareOutcome.h"

#include <optional>
#include <string>

namespace vorn {

// The outcome of an answered, timed-out or failed transfer of a chat, image or meeting
// request: accepted, session expired, refused (with the service's reason or the status),
// or a failed transfer, in that order of precedence.
ShareOutcome classifyResponse(const HttpResponse& response, const std::string& successMessage,
                              const std::optional<std::string>& timeoutMessage);

}  // namespace vorn
