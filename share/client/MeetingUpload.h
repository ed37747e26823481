#pragma once

#include <string>
#include <string_view>

namespace vorn {

// The meeting title for a recording's file name: the name without its last extension
// ("Weekly sync.m4a" → "Weekly sync", "a.b.m4a" → "a.b"); a name that is nothing but an
// extension (".m4a"), or has none ("memo"), stays as it is.
std::string meetingTitle(std::string_view filename);

}  // namespace vorn
