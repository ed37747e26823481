#pragma once

// Runs build/bin/vorn-share as a user would, against vorn-devservice and the credentials
// stored in the Secret Service of the test's private session bus.

#include "tests/support/DevService.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

// Where the command's standard output and error go.
enum class ShareOutput {
    files,  // each to a file of its own
    terminal,  // both to one pseudo-terminal, as in a user's terminal: `out` gets all of it
    terminalAndPipe,  // standard output to a pseudo-terminal, standard error to a pipe
};

// The pseudo-terminal's new width, given after the command has run this long; the command is
// sent SIGWINCH, as a terminal emulator's resize does.
struct TerminalResize {
    std::chrono::milliseconds after;
    unsigned short columns;
};

struct ShareRunOptions {
    std::vector<std::string> arguments;
    ShareOutput output = ShareOutput::files;
    std::string standardInput;
    // Keep DISPLAY, so that the sheet opens in a window; otherwise the run has no display.
    bool window = false;
    std::map<std::string, std::string> environment {};
    // Variables taken out of the environment, after `environment` is applied.
    std::vector<std::string> unset {};
    // With a terminal for output: its width in columns (0 leaves it unset, as a pseudo-terminal
    // nobody sized), and a resize while the command runs.
    unsigned short columns = 0;
    std::optional<TerminalResize> resize {};
    // Called every 100 ms while the command runs, with its process id.
    std::function<void(pid_t)> whileRunning {};
    std::chrono::seconds timeout {120};
    // Standard output is a pipe that nobody reads: closed before the command writes to it.
    bool standardOutputClosed = false;
    // Another copy of vorn-share to run than the one built, e.g. one without its window
    // program beside it.
    std::filesystem::path program {};
};

struct ShareRun {
    int status = -1;  // exit status; -1 when it did not exit by itself
    std::string out;
    std::string err;
};

// Runs vorn-share in `directory`, in English. A run that outlives its timeout is killed.
ShareRun runShare(const std::filesystem::path& directory, const ShareRunOptions& options);

// Stores a credential as the host application does, through secret-tool.
void storeCredential(const std::string& account, const std::string& value);
// Removes both credentials, so that a test starts signed out whatever ran before it.
void clearCredentials();

// The private Secret Service these tests need: they must not touch a real user's keyring.
std::optional<std::string> whyNoPrivateKeyring();

// Saves a picture of the whole display to VORN_E2E_SCREENSHOTS/<name>.png when that folder
// is given, to look at what the sheet showed.
void screenshot(const std::string& name);

// Asks for the inbox until it holds `count` records or `timeout` passes.
nlohmann::json waitForInbox(const DevService& service, std::size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace vorn::test
