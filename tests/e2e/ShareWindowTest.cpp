// vorn-share with its GTK sheet on the display of the test session (Xvfb in CI), confined
// before the toolkit starts: what arrives, how the window ends, and the clipboard.
// Set VORN_E2E_SCREENSHOTS to a folder to keep pictures of the sheet.
#include "tests/e2e/ShareTest.h"
#include "tests/support/Facility.h"

#include <X11/Xlib.h>
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace vorn::test {
namespace {

bool sheetWindowFindable()
{
    gchar* xdotool = g_find_program_in_path("xdotool");
    g_free(xdotool);
    return xdotool != nullptr;
}

bool hasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// Another program that owns the clipboard while it lives: the clipboard tests' own binary,
// started with --own-clipboard KIND; it lets go when its standard input closes.
class ClipboardOwner {
public:
    explicit ClipboardOwner(const char* kind)
    {
        int input[2], output[2];
        if (::pipe(input) != 0 || ::pipe(output) != 0)
            return;
        std::string program = std::string(VORN_BIN_DIR) + "/session_clipboard_tests";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            ::close(input[1]);
            ::close(output[0]);
            const char* asan = std::getenv("ASAN_OPTIONS");
            std::string options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
            ::setenv("ASAN_OPTIONS", options.c_str(), 1);
            ::execl(program.c_str(), program.c_str(), "--own-clipboard", kind, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        char ready[6] = {};
        ready_ = pid_ > 0 && ::read(output[0], ready, 5) == 5 && std::strcmp(ready, "ready") == 0;
        ::close(output[0]);
    }
    ~ClipboardOwner()
    {
        if (input_ >= 0)
            ::close(input_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool ready_ = false;
};

// The sheet's X window, or 0 while there is none.
unsigned long sheetWindow()
{
    FILE* found = ::popen("xdotool search --name '^Vorn$' 2>/dev/null", "r");
    if (!found)
        return 0;
    unsigned long window = 0;
    if (std::fscanf(found, "%lu", &window) != 1)
        window = 0;
    ::pclose(found);
    return window;
}

// What a window manager sends for the title bar's close button or Alt+F4.
void askToClose(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XCloseDisplay(display);
}

// What `xdotool windowclose` and `xkill -id` do: the window is gone at once.
void destroy(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

class ShareWindowTest : public ShareTest {
protected:
    void SetUp() override
    {
        VORN_NEEDS("display", hasDisplay(), "a display: run inside scripts/test-env");
        ShareTest::SetUp();
    }

    ShareRun shareInWindow(std::vector<std::string> arguments, std::function<void(pid_t)> whileRunning = {})
    {
        ShareRunOptions options;
        options.arguments = std::move(arguments);
        options.window = true;
        options.whileRunning = std::move(whileRunning);
        return share(options);
    }
};

// The sheet shows the success and closes itself 1.1 s later: the command ends by itself.
TEST_F(ShareWindowTest, ASuccessClosesTheWindowByItself)
{
    signIn(service->token());
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> endpoints;
    };
    const Case cases[] = {
        {"text", {"--text", "sent from the sheet"}, {"chat"}},
        {"document", {ShareFiles::kDocument}, {"attachments", "chat"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto before = service->inbox().size();
        bool pictured = false;
        auto run = shareInWindow(each.arguments, [&](pid_t) {
            if (!pictured && service->inbox().size() == before + each.endpoints.size()) {
                pictured = true;
                screenshot(std::string("window-success-") + each.name);
            }
        });
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        // Nothing on standard error either: no toolkit or driver warning under confinement.
        EXPECT_EQ(run.err, "");
        auto inbox = service->inbox();
        ASSERT_EQ(inbox.size(), before + each.endpoints.size());
        for (std::size_t i = 0; i < each.endpoints.size(); ++i) {
            EXPECT_EQ(inbox[before + i]["endpoint"], each.endpoints[i]);
            EXPECT_TRUE(inbox[before + i]["valid"]) << inbox[before + i].dump();
        }
    }
    EXPECT_EQ(service->inbox().back()["json"]["message"], "Shared a file: Quarterly report.pdf");
}

// A failure stays on screen until OK; the command then ends with the shown text.
TEST_F(ShareWindowTest, AFailureWaitsForOk)
{
    VORN_NEEDS("xdotool", sheetWindowFindable(), "xdotool to press OK (scripts/install-deps installs it)");
    signIn("expired-token");
    int polls = 0;
    auto run = shareInWindow({"--text", "hello"}, [&](pid_t) {
        if (service->inbox().empty())
            return;
        // Some time for the sheet to show the answer, then OK, until the window is gone.
        if (++polls == 5)
            screenshot("window-failed");
        // A key that found no window yet is pressed again at the next poll.
        if (polls >= 5 && std::system("xdotool search --name '^Vorn$' windowfocus --sync key Return >/dev/null 2>&1") != 0)
            return;
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, line("Your Vorn session has expired. Sign in again, then share."));
    ASSERT_EQ(service->inbox().size(), 1u);
    EXPECT_EQ(service->inbox()[0]["status"], 401);
}

// The window manager's close does what OK does under a failure, ends a success at once, and
// cancels while sending; a window destroyed by another program never aborts the tool: it ends
// as the close would, with the outcome on standard error.
TEST_F(ShareWindowTest, ClosingOrDestroyingTheWindowEndsTheShareAsItsOutcomeSays)
{
    VORN_NEEDS("xdotool", sheetWindowFindable(), "xdotool to find the window (scripts/install-deps installs it)");
    enum class When { sending, failed, succeeded };
    struct Case {
        const char* name;
        When when;
        bool destroyed;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"close under a failure", When::failed, false, 1, line("Your Vorn session has expired. Sign in again, then share.")},
        {"destroyed under a failure", When::failed, true, 1, line("Your Vorn session has expired. Sign in again, then share.")},
        {"close while sending", When::sending, false, 130, line("Not sent: cancelled")},
        {"destroyed while sending", When::sending, true, 130, line("Not sent: cancelled")},
        {"close after a success", When::succeeded, false, 0, ""},
        {"destroyed after a success", When::succeeded, true, 0, line("Sent to Vorn.")},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        signIn(each.when == When::failed ? "expired-token" : service->token());
        // Sending lasts while the service holds its answer back.
        if (each.when == When::sending)
            service->setFault({{"endpoint", "chat"}, {"stall_seconds", 3}, {"once", true}});
        auto before = service->inbox().size();
        bool done = false;
        int pollsSinceAnswer = 0;
        auto run = shareInWindow({"--text", each.name}, [&](pid_t) {
            unsigned long window = sheetWindow();
            if (done || !window)
                return;
            // While sending: once the message has reached the service, which holds its answer
            // for 3 s. Otherwise a moment after the answer, once the sheet shows it; a success
            // shows for 1.1 s.
            if (service->inbox().size() == before)
                return;
            if (each.when != When::sending && ++pollsSinceAnswer != 4)
                return;
            done = true;
            each.destroyed ? destroy(window) : askToClose(window);
        });
        EXPECT_TRUE(done);
        EXPECT_EQ(run.status, each.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, each.err);
        EXPECT_EQ(service->inbox().size(), before + 1);
    }
}

// A long upload in the window program, read slowly by the service: the sheet shows the
// percentage as it grows (pictured twice when VORN_E2E_SCREENSHOTS is set), and nothing of it
// reaches standard error, which is no terminal here.
TEST_F(ShareWindowTest, ALongUploadRunsToItsEndWithTheWindowShowingIt)
{
    signIn(service->token());
    const std::string name = "long recording.bin";
    std::ofstream(files->directory() / name, std::ios::binary) << std::string(12'000'000, 'v');
    service->setFault({{"endpoint", "attachments"}, {"read_bytes_per_second", 4 * 1024 * 1024}, {"once", true}});
    int polls = 0;
    auto run = shareInWindow({name}, [&](pid_t) {
        ++polls;
        if (polls == 15)
            screenshot("window-progress-first");
        if (polls == 25)
            screenshot("window-progress-later");
    });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    auto inbox = service->inbox();
    ASSERT_EQ(inbox.size(), 2u);
    EXPECT_EQ(inbox[0]["file"]["size"], 12'000'000);
    EXPECT_EQ(inbox[1]["endpoint"], "chat");
}

// Sends X key events to the window: what a user's keyboard would.
void pressKey(unsigned long window, const char* key)
{
    std::string command = "xdotool windowfocus --sync " + std::to_string(window) + " key " + key + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// How many sheets are on the display.
int sheetCount()
{
    FILE* found = ::popen("xdotool search --name '^Vorn$' 2>/dev/null | wc -l", "r");
    int count = 0;
    if (found) {
        if (std::fscanf(found, "%d", &count) != 1)
            count = 0;
        ::pclose(found);
    }
    return count;
}

// Three files in one run: one sheet for all, each file an attachment followed by its chat
// message, in the order given, over one connection. With one over the limit, the others still
// go, the sheet waits for OK, and the run ends with status 1.
TEST_F(ShareWindowTest, SeveralFilesGoInOneSheetInTheirOrder)
{
    VORN_NEEDS("xdotool", sheetWindowFindable(), "xdotool to find the window (scripts/install-deps installs it)");
    signIn(service->token());
    for (const char* name : {"first.txt", "second.txt", "third.txt"})
        std::ofstream(files->directory() / name) << "the file called " << name;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"three files", {"first.txt", "second.txt", "third.txt"}, 0, {"first.txt", "second.txt", "third.txt"}},
        {"one over the limit", {"first.txt", ShareFiles::kOverLimit, "third.txt"}, 1, {"first.txt", "third.txt"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto before = service->inbox().size();
        int mostSheets = 0;
        bool okPressed = false;
        int pollsSinceLast = 0;
        auto run = shareInWindow(each.arguments, [&](pid_t) {
            mostSheets = std::max(mostSheets, sheetCount());
            // A failure waits for OK: pressed once everything arrived and the sheet shows it.
            if (each.status == 0 || okPressed || service->inbox().size() < before + 2 * each.sent.size())
                return;
            if (++pollsSinceLast == 5) {
                screenshot("window-several-one-failed");
                pressKey(sheetWindow(), "Return");
                okPressed = true;
            }
        });
        EXPECT_EQ(run.status, each.status) << run.err;
        EXPECT_EQ(mostSheets, 1) << "one sheet for all the files";
        EXPECT_EQ(run.err, each.status == 0 ? "" : line("Not everything was sent."));
        auto inbox = service->inbox();
        ASSERT_EQ(inbox.size(), before + 2 * each.sent.size());
        for (std::size_t i = 0; i < each.sent.size(); ++i) {
            const auto& upload = inbox[before + 2 * i];
            const auto& chat = inbox[before + 2 * i + 1];
            EXPECT_EQ(upload["endpoint"], "attachments");
            EXPECT_EQ(upload["file"]["name"], each.sent[i]);
            EXPECT_EQ(chat["endpoint"], "chat");
            EXPECT_EQ(chat["json"]["message"], "Shared a file: " + each.sent[i]);
            EXPECT_EQ(chat["json"]["attachments"][0]["id"], upload["attachment_id"]);
            EXPECT_EQ(upload["remote_port"], inbox[before]["remote_port"]) << "one connection";
        }
    }
}

// Cancel during an upload the service reads slowly, by Escape, the window manager's close or
// another program destroying the window: the upload is stopped at once, no chat message
// follows, and the run ends cancelled, as an interrupted command does.
TEST_F(ShareWindowTest, CancellingAnUploadStopsItAndSendsNothingAfterIt)
{
    VORN_NEEDS("xdotool", sheetWindowFindable(), "xdotool to find the window (scripts/install-deps installs it)");
    signIn(service->token());
    std::ofstream(files->directory() / "big upload.bin", std::ios::binary) << std::string(12'000'000, 'v');
    enum class How { escape, close, destroy };
    const std::pair<const char*, How> cases[] = {{"Escape", How::escape}, {"close", How::close}, {"destroyed", How::destroy}};
    for (const auto& [name, how] : cases) {
        SCOPED_TRACE(name);
        // 12 MB at 1 MiB/s: about eleven seconds, were it not stopped.
        service->setFault({{"endpoint", "attachments"}, {"read_bytes_per_second", 1024 * 1024}, {"once", true}});
        auto before = service->inbox().size();
        int polls = 0;
        std::chrono::steady_clock::time_point stoppedAt {};
        auto run = shareInWindow({"big upload.bin"}, [&](pid_t) {
            unsigned long window = sheetWindow();
            // Two seconds in, once the progress shows.
            if (!window || stoppedAt != std::chrono::steady_clock::time_point {} || ++polls < 20)
                return;
            if (how == How::escape)
                screenshot("window-progress-before-cancel");
            stoppedAt = std::chrono::steady_clock::now();
            if (how == How::escape)
                pressKey(window, "Escape");
            else
                how == How::close ? askToClose(window) : destroy(window);
        });
        auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stoppedAt).count();
        std::printf("%s: the run ended %.2f s after the cancel\n", name, took);
        EXPECT_EQ(run.status, 130) << run.err;
        EXPECT_EQ(run.err, line("Not sent: cancelled"));
        EXPECT_LT(took, 5) << "stopped well before the upload would have ended";
        for (std::size_t i = before; i < service->inbox().size(); ++i)
            EXPECT_NE(service->inbox()[i]["endpoint"], "chat") << "nothing is sent after a cancel";
    }
}

// Started from a desktop (a display, no terminal), a command line that can't be used is shown
// in the sheet, which waits for OK; from a terminal it is told there, as always.
TEST_F(ShareWindowTest, AUsageErrorFromTheDesktopIsShownInTheSheet)
{
    VORN_NEEDS("xdotool", sheetWindowFindable(), "xdotool to find the window (scripts/install-deps installs it)");
    bool shown = false;
    auto run = shareInWindow({"/missing.pdf"}, [&](pid_t) {
        unsigned long window = sheetWindow();
        if (!window || shown)
            return;
        shown = true;
        screenshot("window-usage-error");
        pressKey(window, "Return");
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, line("no such file: /missing.pdf"));

    ShareRunOptions inTerminal;
    inTerminal.arguments = {"ftp://vorn.example/x"};
    inTerminal.window = true;
    inTerminal.output = ShareOutput::terminal;
    auto told = share(inTerminal);
    EXPECT_EQ(told.status, 2);
    EXPECT_NE(told.out.find("only http and https addresses can be shared: ftp://vorn.example/x"), std::string::npos) << told.out;
}

// The clipboard is read before the confinement; its image goes as JPEG, in a window or not.
TEST_F(ShareWindowTest, AClipboardImageIsSentAsJpeg)
{
    signIn(service->token());
    ClipboardOwner owner("image");
    ASSERT_TRUE(owner.ready());
    for (bool window : {true, false}) {
        SCOPED_TRACE(window ? "window" : "terminal");
        auto before = service->inbox().size();
        ShareRunOptions options;
        options.arguments
            = window ? std::vector<std::string> {"--clipboard"} : std::vector<std::string> {"--no-gui", "--clipboard"};
        options.window = true;
        auto run = share(options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, window ? "" : line("Sent to Vorn."));
        auto inbox = service->inbox();
        ASSERT_EQ(inbox.size(), before + 1);
        const auto& record = inbox.back();
        EXPECT_EQ(record["endpoint"], "upload");
        EXPECT_EQ(record["file"]["name"], "shared.jpg");
        EXPECT_EQ(record["file"]["content_type"], "image/jpeg");
        EXPECT_EQ(service->storedFile(record).substr(0, 3), "\xFF\xD8\xFF") << "not JPEG";
    }
}

}  // namespace
}  // namespace vorn::test
