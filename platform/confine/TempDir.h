#pragma once

#include "platform/confine/ConnectPorts.h"

#include <optional>
#include <string>

namespace vorn {

// The share tool's own temporary directory, the one place it writes once confined:
// $XDG_RUNTIME_DIR/vorn-share, else /tmp/vorn-share-<uid>. It is made with mode 0700 on first
// use and then kept, as a sandboxed application's container keeps its tmp folder: a confined
// process may empty a folder but not remove the folder itself from its parent, so a folder made
// for one run would be left behind. Nothing when the path is there but is not a directory of
// this user closed to everyone else (a link, or someone else's).
std::optional<std::string> shareTempDir(const EnvironmentLookup& environment = processEnvironment);

}  // namespace vorn
