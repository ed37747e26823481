// The GTK sheet and the clipboard on a real X display (with-display.sh starts Xvfb when
// there is none). Set VORN_SCREENSHOT_DIR to keep a screenshot of each state.
#include "platform/ui/GtkSheet.h"
#include "apps/vorn-share/MainQueues.h"
#include "apps/vorn-share/WindowSheet.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/ui/Display.h"
#include "share/delivery/ShareSender.h"
#include "share/intake/CommandLine.h"
#include "share/session/ShareSession.h"
#include "share/session/StatusLineProgress.h"
#include "tests/session/TestDoubles.h"
#include "tests/support/DevService.h"
#include "tests/support/Facility.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

// Last: X11's headers define macros (None, Status) that clash with the ones above.
#include <gdk/x11/gdkx.h>

namespace vorn {
namespace {

using Part = GtkSheet::Part;

// Runs the main context until `done` holds; false when it did not within `seconds`.
template <typename Done> bool iterateUntil(Done done, double seconds = 10)
{
    gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    while (!done()) {
        if (g_get_monotonic_time() > deadline)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    }
    return true;
}

// Lets GTK lay out and draw what changed.
void settle(double seconds = 0.3)
{
    gint64 until = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    iterateUntil([until] { return g_get_monotonic_time() > until; }, seconds + 1);
}

void screenshot(const char* name)
{
    const char* directory = std::getenv("VORN_SCREENSHOT_DIR");
    if (!directory)
        return;
    std::string command = std::string("import -window root '") + directory + "/" + name + ".png'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

const std::string kThreeLines = "Vorn didn't accept this share because the file you picked is larger than your plan allows.";

class GtkSheetTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!openDisplay())
            VORN_NEEDS("display", false, "a display: run through tests/session/with-display.sh");
    }

    void TearDown() override
    {
        if (!released) {
            released = true;
            release.set_value();
        }
        session.reset();
        sheet.reset();
        settle(0.05);
    }

    // Shows the sheet, sending, with a share that waits until the test lets it go.
    void startSharing()
    {
        sheet = std::make_shared<GtkSheet>();
        ShareWork work = [this, released = release.get_future().share()](const UploadObserver&) {
            released.wait();
            return outcome;
        };
        session
            = ShareSession::create(std::make_shared<WindowSheet>(sheet), std::make_shared<GlibMainQueue>(), work, recordEnding());
        session->start();
        sheet->present();
        ASSERT_TRUE(iterateUntil([this] {
            auto root = sheet->bounds(Part::root);
            return root && root->width > 0 && gtk_widget_get_mapped(sheet->window());
        }));
        settle();
    }

    void finishSharing(ShareOutcome result)
    {
        outcome = std::move(result);
        released = true;
        release.set_value();
        ASSERT_TRUE(iterateUntil([this] { return sheet->statusText() == outcome.message; }));
        settle();
    }

    std::function<void(const ShareEnding&)> recordEnding()
    {
        return [this](const ShareEnding& ending) {
            endings.push_back(ending);
        };
    }

    std::vector<ShareEnding> endings;
    std::shared_ptr<GtkSheet> sheet;
    std::shared_ptr<ShareSession> session;
    std::promise<void> release;
    bool released = false;
    ShareOutcome outcome;
};

TEST_F(GtkSheetTest, SendingSheetHoldsTheLayoutNumbers)
{
    startSharing();
    EXPECT_EQ(sheet->statusText(), "Sharing…");
    EXPECT_TRUE(sheet->isSpinning());
    EXPECT_TRUE(sheet->isSpinnerShown());
    EXPECT_FALSE(sheet->isResizable());
    EXPECT_FALSE(sheet->isDeletable());

    auto root = *sheet->bounds(Part::root);
    auto spinner = *sheet->bounds(Part::spinner);
    auto label = *sheet->bounds(Part::statusLine);
    EXPECT_FALSE(sheet->bounds(Part::button));
    std::printf("sending: root %gx%g, spinner %g,%g %gx%g, status line %g,%g %gx%g\n", root.width, root.height, spinner.x,
                spinner.y, spinner.width, spinner.height, label.x, label.y, label.width, label.height);

    EXPECT_EQ(root.width, 320);
    EXPECT_EQ(root.height, 140) << "a one-line status needs less than the minimum height";
    EXPECT_EQ(gtk_widget_get_height(sheet->window()), 140) << "the window is exactly as tall as the sheet";
    EXPECT_NEAR(spinner.x + spinner.width / 2, 160, 0.5);
    // The spinner's place is worked back from its turned bounds: allow for rounding.
    EXPECT_NEAR(spinner.y, 32, 0.01);
    EXPECT_GT(spinner.height, 0);
    EXPECT_EQ(label.x, 20);
    EXPECT_EQ(label.width, 280);
    EXPECT_NEAR(label.y, spinner.y + spinner.height + 16, 0.01);
    EXPECT_LE(label.y + label.height, root.height - 20);
    EXPECT_EQ(sheet->statusLineCount(), 1);
    screenshot("sheet-sending");
}

TEST_F(GtkSheetTest, FailedSheetGrowsForAThreeLineMessageWithOkBelowIt)
{
    startSharing();
    auto sendingLabel = *sheet->bounds(Part::statusLine);
    finishSharing(ShareOutcome::failed(kThreeLines));
    ASSERT_TRUE(sheet->bounds(Part::button));

    auto root = *sheet->bounds(Part::root);
    auto label = *sheet->bounds(Part::statusLine);
    auto button = *sheet->bounds(Part::button);
    std::printf("failed: root %gx%g, status line %g,%g %gx%g (%d lines), button %g,%g %gx%g\n", root.width, root.height, label.x,
                label.y, label.width, label.height, sheet->statusLineCount(), button.x, button.y, button.width, button.height);

    EXPECT_FALSE(sheet->isSpinning());
    EXPECT_FALSE(sheet->isSpinnerShown());
    EXPECT_TRUE(sheet->isDeletable()) << "the title bar's close does what OK does";
    EXPECT_EQ(sheet->statusLineCount(), 3);
    EXPECT_EQ(root.width, 320);
    EXPECT_EQ(label.x, 20);
    EXPECT_EQ(label.width, 280);
    EXPECT_EQ(label.y, sendingLabel.y) << "the hidden spinner keeps its place";
    EXPECT_GT(label.height, 2.5 * sendingLabel.height);
    EXPECT_NEAR(button.x + button.width / 2, 160, 0.5);
    EXPECT_EQ(button.y, label.y + label.height + 16);
    EXPECT_EQ(button.y + button.height, root.height - 16);
    EXPECT_GE(root.height, 140);
    EXPECT_EQ(gtk_widget_get_height(sheet->window()), root.height);
    screenshot("sheet-failed");
}

TEST_F(GtkSheetTest, EnterAndEscapePressOk)
{
    if (!g_find_program_in_path("xdotool"))
        VORN_NEEDS("xdotool", false, "xdotool to press keys (scripts/install-deps installs it)");
    for (const char* key : {"Escape", "Return"}) {
        SCOPED_TRACE(key);
        release = {};
        released = false;
        endings.clear();
        startSharing();
        finishSharing(ShareOutcome::failed("Couldn't reach Vorn."));
        auto window = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(sheet->window())));
        std::string command = "xdotool windowfocus --sync " + std::to_string(window) + " key " + key;
        GError* error = nullptr;
        ASSERT_TRUE(g_spawn_command_line_async(command.c_str(), &error)) << (error ? error->message : "");
        ASSERT_TRUE(iterateUntil([this] { return !endings.empty(); }));
        EXPECT_FALSE(endings[0].sent);
        EXPECT_EQ(endings[0].failure, "Couldn't reach Vorn.");
        sheet->close();
        session.reset();
        sheet.reset();
        settle(0.1);
    }
}

// A long upload through the real sender to the development service, which reads it slowly:
// once it has run for a second the status line shows the sending text with a percentage
// that only grows, the spinner keeps turning, and the sheet keeps its size throughout.
TEST_F(GtkSheetTest, ALongUploadShowsAGrowingPercentageInTheStatusLine)
{
    test::DevService service;
    // Read at 4 MiB/s, 12,000,000 bytes take about three seconds, whatever the socket
    // buffers between the two take in at first.
    service.setFault({{"endpoint", "attachments"}, {"read_bytes_per_second", 4 * 1024 * 1024}, {"once", true}});
    auto file = service.inboxDir().parent_path() / ("vorn-sheet-upload-" + std::to_string(service.port()) + ".bin");
    std::ofstream(file, std::ios::binary) << std::string(12'000'000, 'v');

    sheet = std::make_shared<GtkSheet>();
    std::vector<ShareItem> items {{sharedFile(file.string()), file.string()}};
    ShareWork work = [&service, &items](const UploadObserver& uploadProgress) {
        ShareSender sender(ServiceAccount {*Url::parse(service.baseUrl()), service.token()}, uploadProgress);
        return shareFirstSendable(sender, items, ShareOutcome::failed("unsupported")).outcome;
    };
    auto shareSheet = std::make_shared<WindowSheet>(sheet);
    session = ShareSession::create(shareSheet, std::make_shared<GlibMainQueue>(), work, recordEnding());
    session->setProgressView(std::make_shared<StatusLineProgress>(shareSheet));
    session->start();
    sheet->present();

    const std::string sending = "Sharing…";
    const std::string sent = "Sent to Vorn.";
    std::vector<std::string> texts {sheet->statusText()};
    std::vector<int> percentages;
    bool keptItsLook = true;
    std::string why;
    ASSERT_TRUE(iterateUntil(
        [&] {
            auto text = sheet->statusText();
            if (text == texts.back())
                return false;
            texts.push_back(text);
            if (text == sent)
                return true;
            settle(0.05);
            auto root = sheet->bounds(Part::root);
            if (!root || root->width != 320 || root->height != 140 || !sheet->isSpinning() || sheet->statusLineCount() != 1) {
                keptItsLook = false;
                why = text;
            }
            if (text.starts_with(sending + " "))
                percentages.push_back(std::atoi(text.c_str() + sending.size() + 1));
            if (percentages.size() == 1)
                screenshot("sheet-progress-first");
            if (percentages.size() == 4)
                screenshot("sheet-progress-later");
            return false;
        },
        60))
        << texts.back();
    std::filesystem::remove(file);

    for (const auto& text : texts)
        std::printf("status line: %s\n", text.c_str());
    EXPECT_EQ(texts.front(), sending);
    EXPECT_EQ(texts.back(), sent);
    EXPECT_EQ(percentages.size() + 2, texts.size()) << "every text in between carries a percentage";
    ASSERT_GE(percentages.size(), 3u);
    EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end()));
    EXPECT_LT(percentages.front(), percentages.back());
    EXPECT_TRUE(keptItsLook) << "320 x 140, one line, spinner turning; not so at: " << why;
    auto inbox = service.inbox();
    ASSERT_EQ(inbox.size(), 2u);
    EXPECT_EQ(inbox[0]["endpoint"], "attachments");
    EXPECT_EQ(inbox[1]["endpoint"], "chat");
}

// The window manager's close reaches the session as vorn-share wires it: ignored while
// sending, OK under a failure. The window itself goes only when the request's end closes it.
TEST_F(GtkSheetTest, TheWindowManagersCloseIsIgnoredWhileSendingAndIsOkUnderAFailure)
{
    startSharing();
    sheet->setCloseHandlers([this] { session->closeRequested(); }, [this] { session->viewDestroyed(); });
    gtk_window_close(GTK_WINDOW(sheet->window()));
    settle(0.1);
    EXPECT_TRUE(gtk_widget_get_visible(sheet->window()));
    EXPECT_EQ(sheet->statusText(), "Sharing…");

    finishSharing(ShareOutcome::failed("Couldn't reach Vorn."));
    EXPECT_TRUE(endings.empty());
    gtk_window_close(GTK_WINDOW(sheet->window()));
    settle(0.1);
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings[0].failure, "Couldn't reach Vorn.");
    EXPECT_TRUE(gtk_widget_get_visible(sheet->window())) << "only the share's end closes the window";
}

}  // namespace
}  // namespace vorn
