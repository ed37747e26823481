#include "platform/journal/UserNote.h"

#include "platform/base/RuntimeLibrary.h"
#include "platform/posix/Io.h"

#include <systemd/sd-journal.h>

#include <dlfcn.h>
#include <syslog.h>

namespace vorn {

namespace {

// The soname of the libsystemd the program was built against.
constexpr const char* kSystemdLibrary = "libsystemd.so.0";

using JournalPrint = decltype(&sd_journal_print);

// sd_journal_print, or null when libsystemd can't be loaded. Loaded once, and kept.
JournalPrint journalPrint()
{
    static const JournalPrint loaded = []() -> JournalPrint {
        void* library = dlopen(kSystemdLibrary, RTLD_NOW | RTLD_LOCAL);
        JournalPrint print = nullptr;
        if (!library || !resolveFunction(library, print, "sd_journal_print"))
            return nullptr;
        return print;
    }();
    return loaded;
}

}  // namespace

bool noteForUser(std::string_view program, const std::string& text, int errorFd)
{
    if (::isatty(errorFd) == 1)
        return writeAll(errorFd, std::string(program) + ": " + text + "\n");
    JournalPrint print = journalPrint();
    return print && print(LOG_NOTICE, "%s", text.c_str()) >= 0;
}

}  // namespace vorn
