/*
 * Sends a one-line note to the terminal or the journal, loading libsystemd only on the journal
 * path.
 */
#include "platform/journal/UserNote.h"

#include "platform/base/RuntimeLibrary.h"
#include "platform/posix/Io.h"

#include <systemd/sd-journal.h>

#include <syslog.h>

namespace vorn {

namespace {

#define VORN_JOURNAL_FUNCTIONS(F) F(print, sd_journal_print)

struct JournalFunctions {
    VORN_RUNTIME_FUNCTIONS(VORN_JOURNAL_FUNCTIONS)
};

}  // namespace

bool noteForUser(std::string_view program, const std::string& text, int errorFd)
{
    if (::isatty(errorFd) == 1)
        return writeAll(errorFd, std::string(program) + ": " + text + "\n");
    // The soname of the libsystemd the program was built against.
    const auto& journal = loadRuntimeFunctions<JournalFunctions>({"libsystemd.so.0"});
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    return journal && (*journal)->print(LOG_NOTICE, "%s", text.c_str()) >= 0;
}

}  // namespace vorn
