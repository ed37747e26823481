#pragma once

#include "share/service/Payload.h"
#include "share/service/ServiceAccount.h"
#include "share/service/UploadRequest.h"

#include <cstdint>

namespace vorn {

// The most an image upload takes, in decimal: 8,000,000 bytes are sent, one more is refused.
inline constexpr std::uint64_t kImageLimitBytes = 8'000'000;

// The image upload of `jpeg`: "upload", with the message field and the picture as "shared.jpg".
PreparedUpload prepareImageUpload(const ServiceAccount& account, Payload jpeg);

}  // namespace vorn
