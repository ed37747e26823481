#pragma once

#include "share/service/Payload.h"
#include "share/service/ServiceAccount.h"
#include "share/service/UploadRequest.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// The most a recording upload takes, in decimal: 240,000,000 bytes are sent, one more is refused.
inline constexpr std::uint64_t kAudioLimitBytes = 240'000'000;

// The meeting title for a recording's file name: the name without its last extension
// ("Weekly sync.m4a" → "Weekly sync", "a.b.m4a" → "a.b"); a name that is nothing but an
// extension (".m4a"), or has none ("memo"), stays as it is.
std::string meetingTitle(std::string_view filename);

// The recording upload of `audio`: "meetings/upload", with the meeting's title and the file
// under its own name.
PreparedUpload prepareMeetingUpload(const ServiceAccount& account, Payload audio, const std::string& filename);

}  // namespace vorn
