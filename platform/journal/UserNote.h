#pragma once

#include <string>
#include <string_view>

#include <unistd.h>

namespace vorn {

// Tells whoever looks after this run one line, `text`: on `errorFd` as "PROGRAM: text" when
// that is a terminal, where the user reads it; otherwise in the systemd journal at notice
// priority (under the program's name), since a run started by a file manager or a desktop
// entry has nobody reading its standard error, and a script that reads it expects only what
// it always got. libsystemd is opened for that only. False when the note went nowhere: no
// terminal, and no journal or no libsystemd.
bool noteForUser(std::string_view program, const std::string& text, int errorFd = STDERR_FILENO);

}  // namespace vorn
