// vorn-share on a Wayland compositor, as on a default Debian 12 desktop: weston, nested in the
// test session's X display (its X11 backend gives it a seat, which a Wayland client needs for
// the clipboard), with GDK_BACKEND=wayland and no DISPLAY. The clipboard is filled by
// wl-copy, another Wayland client, as a user's copy would.
// Set VORN_E2E_SCREENSHOTS to a folder to keep pictures of the sheet.
#include "tests/e2e/Background.h"
#include "tests/e2e/ShareTest.h"
#include "tests/support/Facility.h"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace vorn::test {
namespace {

class ShareWaylandTest : public ShareTest {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        VORN_NEEDS("display", display && *display && runtime && *runtime,
                   "an X display to nest weston in: run inside scripts/test-env");
        for (const char* program : {"weston", "wl-copy"})
            VORN_NEEDS(program, onPath(program), std::string(program) + " (scripts/install-deps installs it)");
        ShareTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        socket = "vorn-wayland-" + std::to_string(::getpid());
        std::filesystem::path socketPath = std::filesystem::path(runtime) / socket;
        weston = std::make_unique<Background>(
            std::vector<std::string> {"weston", "--backend=x11-backend.so", "--socket=" + socket, "--width=640", "--height=480",
                                      "--idle-time=0", "--no-config", "--log=" + (files->directory() / "weston.log").string()},
            std::map<std::string, std::string> {{"WAYLAND_DISPLAY", ""}});
        for (int i = 0; i < 100 && !std::filesystem::exists(socketPath); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(std::filesystem::exists(socketPath)) << "weston did not start";
    }

    std::map<std::string, std::string> waylandEnvironment() const
    {
        return {{"WAYLAND_DISPLAY", socket}, {"GDK_BACKEND", "wayland"}};
    }

    // Puts `data` on the clipboard as `type`; the copy lives until the next one.
    void copy(const std::string& data, const std::string& type)
    {
        auto environment = waylandEnvironment();
        environment["DISPLAY"] = "";
        copier.reset();
        copier = std::make_unique<Background>(std::vector<std::string> {"wl-copy", "--foreground", "--type", type}, environment,
                                              data, true);
        ASSERT_TRUE(copier->started());
        // wl-copy takes the selection once it has read its input and reached the compositor:
        // wait until the compositor offers the type.
        const std::string offered = "WAYLAND_DISPLAY=" + socket + " wl-paste --list-types 2>/dev/null | grep -qxF '" + type + "'";
        bool taken = false;
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             !taken && std::chrono::steady_clock::now() < deadline;)
            taken = std::system(offered.c_str()) == 0;
        ASSERT_TRUE(taken) << "wl-copy did not take the selection";
    }

    ShareRun shareOnWayland(std::vector<std::string> arguments, std::function<void(pid_t)> whileRunning = {})
    {
        ShareRunOptions options;
        options.arguments = std::move(arguments);
        options.window = true;
        options.environment = waylandEnvironment();
        options.unset = {"DISPLAY"};
        options.whileRunning = std::move(whileRunning);
        return share(options);
    }

    std::string socket;
    std::unique_ptr<Background> weston;
    std::unique_ptr<Background> copier;
};

// Text and an image copied by another Wayland client reach the service, from the sheet and
// from the terminal alike; the sheet's run says nothing on standard error.
TEST_F(ShareWaylandTest, TheClipboardOfAWaylandDesktopIsShared)
{
    signIn(service->token());
    struct Case {
        const char* name;
        std::string data;
        const char* type;
        const char* endpoint;
    };
    const Case cases[] = {
        {"text", "copied on Wayland", "text/plain;charset=utf-8", "chat"},
        {"image", files->contents(ShareFiles::kImage), "image/png", "upload"},
    };
    for (const auto& each : cases) {
        copy(each.data, each.type);
        for (bool window : {true, false}) {
            SCOPED_TRACE(std::string(each.name) + (window ? " in the sheet" : " in the terminal"));
            auto before = service->inbox().size();
            auto run = shareOnWayland(window ? std::vector<std::string> {"--clipboard"}
                                             : std::vector<std::string> {"--no-gui", "--clipboard"});
            EXPECT_EQ(run.status, 0) << run.err;
            if (window) {
                EXPECT_EQ(run.out, "");
                EXPECT_EQ(run.err, "") << "no warning in a normal run";
            } else {
                EXPECT_EQ(run.out, line("Sent to Vorn."));
            }
            auto inbox = service->inbox();
            ASSERT_EQ(inbox.size(), before + 1);
            EXPECT_EQ(inbox.back()["endpoint"], each.endpoint);
            if (std::string(each.endpoint) == "chat")
                EXPECT_EQ(inbox.back()["json"]["message"], each.data);
            else
                EXPECT_EQ(service->storedFile(inbox.back()).substr(0, 3), "\xFF\xD8\xFF") << "not JPEG";
        }
    }
}

// Nothing copied: the user is told the clipboard is empty, not that the kind of item is
// not supported, and nothing is sent.
TEST_F(ShareWaylandTest, AnEmptyClipboardSaysSo)
{
    signIn(service->token());
    auto run = shareOnWayland({"--no-gui", "--clipboard"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, line("Sharing…") + line("The clipboard is empty."));
    EXPECT_TRUE(service->inbox().empty());
}

// The user's text scaling reaches the confined sheet, with no warning on standard error.
// Screenshots "wayland-text-scale-1" and "wayland-text-scale-2" show the sheet at both.
TEST_F(ShareWaylandTest, TheSheetFollowsTheUsersTextScaling)
{
    const char* dconfService = "/usr/libexec/dconf-service";
    VORN_NEEDS("dconf", onPath("gsettings") && ::access(dconfService, X_OK) == 0,
               "gsettings and dconf-service (scripts/install-deps installs them)");
    // The test's private bus activates no services: dconf's writer is started by hand.
    Background writer({dconfService}, {});
    // Ready once it owns its name on the bus.
    ASSERT_EQ(std::system("gdbus wait --session --timeout 10 ca.desrt.dconf"), 0) << "dconf-service did not come up";
    signIn(service->token());
    for (const char* factor : {"1.0", "2.0"}) {
        SCOPED_TRACE(factor);
        std::string set = std::string("gsettings set org.gnome.desktop.interface text-scaling-factor ") + factor;
        ASSERT_EQ(std::system(set.c_str()), 0);
        // The setting is in the user's store, where the sheet must find it.
        std::string check = std::string("gsettings get org.gnome.desktop.interface text-scaling-factor | grep -qx ") + factor;
        ASSERT_EQ(std::system(check.c_str()), 0);
        auto before = service->inbox().size();
        int pollsSinceSent = 0;
        auto run = shareOnWayland({"--text", "scaled text"}, [&](pid_t) {
            // The success shows for 1.1 s; weston needs a moment to draw it on its X window.
            if (service->inbox().size() > before && ++pollsSinceSent == 4)
                screenshot(std::string("wayland-text-scale-") + factor[0]);
        });
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(std::system("gsettings reset org.gnome.desktop.interface text-scaling-factor"), 0);
}

// On Wayland as on X11: several files go in one run, one after another in their order, and
// the sheet shows an upload's progress (pictured in "wayland-progress").
TEST_F(ShareWaylandTest, SeveralFilesGoInOneRunInTheirOrder)
{
    signIn(service->token());
    for (const char* name : {"first.txt", "second.txt", "third.txt"})
        std::ofstream(files->directory() / name) << "the file called " << name;
    auto before = service->inbox().size();
    auto run = shareOnWayland({"first.txt", "second.txt", "third.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    auto inbox = service->inbox();
    ASSERT_EQ(inbox.size(), before + 6);
    for (std::size_t i = 0; i < 3; ++i) {
        auto name = std::string(std::array {"first.txt", "second.txt", "third.txt"}[i]);
        EXPECT_EQ(inbox[before + 2 * i]["file"]["name"], name);
        EXPECT_EQ(inbox[before + 2 * i + 1]["json"]["message"], "Shared a file: " + name);
    }

    std::ofstream(files->directory() / "big upload.bin", std::ios::binary) << std::string(6'000'000, 'v');
    service->setFault({{"endpoint", "attachments"}, {"read_bytes_per_second", 2 * 1024 * 1024}, {"once", true}});
    int polls = 0;
    auto upload = shareOnWayland({"big upload.bin"}, [&](pid_t) {
        if (++polls == 20)
            screenshot("wayland-progress");
    });
    EXPECT_EQ(upload.status, 0) << upload.err;
}

}  // namespace
}  // namespace vorn::test
