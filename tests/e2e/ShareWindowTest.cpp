// vorn-share with its GTK sheet on the display of the test session (Xvfb in CI), confined
// before the toolkit starts: what arrives, how the window ends, and the clipboard.
// Set VORN_E2E_SCREENSHOTS to a folder to keep pictures of the sheet.
#include "tests/e2e/ShareTest.h"
#include "tests/support/Facility.h"

#include <X11/Xlib.h>
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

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
// is ignored while sending; a window destroyed by another program never aborts the tool: it
// ends as the close would, or, while sending, once the share is done, with the outcome on
// standard error.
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
        {"close while sending", When::sending, false, 0, ""},
        {"destroyed while sending", When::sending, true, 0, line("Sent to Vorn.")},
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
            // While sending: as soon as the window is there (the service holds its answer
            // for 3 s). Otherwise a moment after the answer, once the sheet shows it; a
            // success shows for 1.1 s.
            if (each.when != When::sending && !(service->inbox().size() > before && ++pollsSinceAnswer == 4))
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
