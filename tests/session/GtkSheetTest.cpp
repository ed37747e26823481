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
#include <optional>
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

    // Shows the sheet, sending, with a share that waits until the test lets it go, or until
    // it is cancelled.
    void startSharing(std::vector<SheetItem> items = {{"Quarterly report.pdf", "application/pdf", "Quarterly report.pdf"}})
    {
        sheet = std::make_shared<GtkSheet>();
        ShareWork work = [this, released = release.get_future().share()](const ShareReports& reports) {
            while (released.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
                if (reports.stop.stop_requested())
                    return ShareOutcome::failed("Not sent: cancelled");
            }
            return outcome;
        };
        session
            = ShareSession::create(std::make_shared<WindowSheet>(sheet), std::make_shared<GlibMainQueue>(), work, recordEnding());
        session->setItems(std::move(items));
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
    EXPECT_EQ(sheet->buttonTitle(), "Cancel");
    EXPECT_FALSE(sheet->isStatusSelectable());

    auto root = *sheet->bounds(Part::root);
    auto spinner = *sheet->bounds(Part::spinner);
    auto name = *sheet->bounds(Part::itemName);
    auto label = *sheet->bounds(Part::statusLine);
    auto button = *sheet->bounds(Part::button);
    EXPECT_FALSE(sheet->bounds(Part::progressBar)) << "no bar before an upload has run a second";
    EXPECT_FALSE(sheet->bounds(Part::itemList)) << "one item has no list";
    std::printf("sending: root %gx%g, spinner %g,%g %gx%g, name %g,%g %gx%g, status line %g,%g %gx%g, button %g,%g %gx%g\n",
                root.width, root.height, spinner.x, spinner.y, spinner.width, spinner.height, name.x, name.y, name.width,
                name.height, label.x, label.y, label.width, label.height, button.x, button.y, button.width, button.height);

    EXPECT_EQ(root.width, 320);
    EXPECT_EQ(gtk_widget_get_height(sheet->window()), root.height) << "the window is exactly as tall as the sheet";
    EXPECT_NEAR(spinner.x + spinner.width / 2, 160, 0.5);
    EXPECT_NEAR(spinner.y, 32, 0.01);
    EXPECT_GT(spinner.height, 0);
    EXPECT_NEAR(name.x + name.width / 2, 160, 1) << "the item's name is centred under the spinner";
    EXPECT_GE(name.y + 0.01, spinner.y + spinner.height + 16) << "the spinner's place is worked back: allow for rounding";
    EXPECT_EQ(label.x, 20);
    EXPECT_EQ(label.width, 280);
    EXPECT_GT(label.y, name.y + name.height - 0.5);
    EXPECT_NEAR(button.x + button.width / 2, 160, 0.5);
    EXPECT_GE(button.y, label.y + label.height + 16);
    EXPECT_EQ(button.y + button.height, root.height - 16);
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
    EXPECT_EQ(sheet->buttonTitle(), "OK");
    EXPECT_TRUE(sheet->isStatusSelectable()) << "a failure's words can be copied";
    EXPECT_EQ(sheet->statusLineCount(), 3);
    EXPECT_EQ(root.width, 320);
    EXPECT_EQ(label.x, 20);
    EXPECT_EQ(label.width, 280);
    EXPECT_EQ(label.y, sendingLabel.y) << "the hidden spinner keeps its place";
    EXPECT_GT(label.height, 2.5 * sendingLabel.height);
    EXPECT_NEAR(button.x + button.width / 2, 160, 0.5);
    EXPECT_GE(button.y, label.y + label.height + 16);
    EXPECT_EQ(button.y + button.height, root.height - 16);
    EXPECT_GE(root.height, 140);
    EXPECT_EQ(gtk_widget_get_height(sheet->window()), root.height);
    screenshot("sheet-failed");
}

// A reason of 1,500 characters at 1.5 times the text size, on an 800 px screen: the sheet
// stays within two thirds of the screen, the reason scrolls, and OK is in the window.
TEST_F(GtkSheetTest, ALongReasonAtLargeTextScrollsAndOkStaysOnTheScreen)
{
    GtkSettings* settings = gtk_settings_get_default();
    int dpi = 0;
    g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
    g_object_set(settings, "gtk-xft-dpi", 96 * 1024 * 3 / 2, nullptr);
    std::string reason;
    while (reason.size() < 1500)
        reason += "The service turned this share down for a reason it explains at great length. ";
    reason.resize(1500);
    startSharing();
    finishSharing(ShareOutcome::failed(reason));

    GdkRectangle screen {};
    auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(gdk_display_get_monitors(gdk_display_get_default()), 0));
    gdk_monitor_get_geometry(monitor, &screen);
    g_object_unref(monitor);
    auto root = *sheet->bounds(Part::root);
    auto button = *sheet->bounds(Part::button);
    std::printf("long reason: screen %dx%d, sheet %gx%g, OK at %g\n", screen.width, screen.height, root.width, root.height,
                button.y);
    EXPECT_EQ(screen.height, 800);
    EXPECT_LE(root.height, screen.height * 2 / 3 + 1);
    EXPECT_EQ(gtk_widget_get_height(sheet->window()), root.height);
    EXPECT_LE(button.y + button.height, root.height);
    EXPECT_TRUE(sheet->isStatusSelectable());
    EXPECT_GT(sheet->statusLineCount(), 20) << "all of the reason is there, to scroll through";
    screenshot("sheet-long-reason-large-text");
    g_object_set(settings, "gtk-xft-dpi", dpi, nullptr);
}

// Several items: one sheet lists them, each with its state as the share goes, and the bar of
// an upload sits in the row being sent.
TEST_F(GtkSheetTest, SeveralItemsAreListedWithTheirStates)
{
    startSharing({{"Quarterly report.pdf", "application/pdf", "a"},
                  {"Sunset over the bay.png", "image/png", "b"},
                  {"Text", "text/plain", "--text"}});
    EXPECT_FALSE(sheet->bounds(Part::itemName)) << "several items have a list instead";
    ASSERT_TRUE(sheet->bounds(Part::itemList));
    for (std::size_t item = 0; item < 3; ++item)
        EXPECT_EQ(sheet->itemText(item), "Waiting");
    sheet->setItemState(0, GtkSheet::ItemState::sent, "Sent to Vorn.");
    sheet->setItemState(1, GtkSheet::ItemState::sending, "Sharing…");
    sheet->setUploadProgress(0.4, "4.0 MiB of 10.0 MiB, 0:03 left");
    settle();
    EXPECT_EQ(sheet->progressFraction(), 0.4);
    EXPECT_EQ(sheet->itemText(1), "4.0 MiB of 10.0 MiB, 0:03 left");
    auto list = *sheet->bounds(Part::itemList);
    auto bar = *sheet->bounds(Part::progressBar);
    EXPECT_GT(bar.y, list.y) << "the bar is in the list, in the row being sent";
    screenshot("sheet-three-items-sending");
    sheet->setItemState(1, GtkSheet::ItemState::failed, "This image is too large to share (the limit is 8 MB).");
    EXPECT_FALSE(sheet->progressFraction()) << "an item that ended shows no bar";
    finishSharing(ShareOutcome::failed("Not everything was sent."));
    EXPECT_EQ(sheet->itemText(0), "Sent to Vorn.");
    EXPECT_EQ(sheet->itemText(1), "This image is too large to share (the limit is 8 MB).");
    EXPECT_EQ(gtk_widget_get_width(sheet->window()), 320);
    screenshot("sheet-three-items-failed");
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
    ShareWork work = [&service, &items](const ShareReports& reports) {
        ShareSender sender(ServiceAccount {*Url::parse(service.baseUrl()), service.token()}, reports.uploadProgress);
        return shareEach(sender, items, {reports.itemStarted, reports.itemEnded}, reports.stop);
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
    std::vector<double> fractions;
    std::vector<std::string> details;
    std::optional<double> heightWithBar;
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
            if (!text.starts_with(sending + " "))
                return false;
            percentages.push_back(std::atoi(text.c_str() + sending.size() + 1));
            fractions.push_back(sheet->progressFraction().value_or(-1));
            details.push_back(sheet->progressDetail());
            auto root = sheet->bounds(Part::root);
            if (root && !heightWithBar)
                heightWithBar = root->height;
            if (!root || root->width != 320 || root->height != heightWithBar || !sheet->isSpinning()
                || sheet->statusLineCount() != 1) {
                keptItsLook = false;
                why = text;
            }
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
    for (const auto& detail : details)
        std::printf("under the bar: %s\n", detail.c_str());
    EXPECT_EQ(texts.front(), sending);
    EXPECT_EQ(texts.back(), sent);
    // The upload's percentages, then the sending text again while the chat message goes.
    EXPECT_EQ(percentages.size() + 3, texts.size()) << "every text in between carries a percentage";
    EXPECT_EQ(texts[texts.size() - 2], sending);
    ASSERT_GE(percentages.size(), 3u);
    EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end()));
    EXPECT_LT(percentages.front(), percentages.back());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_GT(fractions.front(), 0) << "the bar shows with the first percentage";
    EXPECT_TRUE(details.front().find(" of 11.4 MiB") != std::string::npos) << details.front();
    EXPECT_TRUE(details.back().ends_with(" left")) << "the time left, once the rate is known: " << details.back();
    EXPECT_TRUE(keptItsLook) << "320 wide, one height, one line, spinner turning; not so at: " << why;
    EXPECT_FALSE(sheet->progressFraction()) << "the bar goes with the upload";
    auto inbox = service.inbox();
    ASSERT_EQ(inbox.size(), 2u);
    EXPECT_EQ(inbox[0]["endpoint"], "attachments");
    EXPECT_EQ(inbox[1]["endpoint"], "chat");
}

// The window manager's close reaches the session as vorn-share wires it: while sending it
// cancels, under a failure it is OK. The window itself goes only when the share's end closes it.
TEST_F(GtkSheetTest, TheWindowManagersCloseCancelsWhileSendingAndIsOkUnderAFailure)
{
    startSharing();
    sheet->setCloseHandlers([this] { session->closeRequested(); }, [this] { session->viewDestroyed(); });
    gtk_window_close(GTK_WINDOW(sheet->window()));
    ASSERT_TRUE(iterateUntil([this] { return !endings.empty(); }));
    EXPECT_TRUE(endings[0].cancelled);
    EXPECT_EQ(sheet->statusText(), "Not sent: cancelled");
    EXPECT_TRUE(gtk_widget_get_visible(sheet->window())) << "only the share's end closes the window";
    settle();
    screenshot("sheet-cancelled");
    sheet->close();
    session.reset();
    settle(0.1);

    release = {};
    released = false;
    endings.clear();
    startSharing();
    sheet->setCloseHandlers([this] { session->closeRequested(); }, [this] { session->viewDestroyed(); });
    finishSharing(ShareOutcome::failed("Couldn't reach Vorn."));
    EXPECT_TRUE(endings.empty());
    gtk_window_close(GTK_WINDOW(sheet->window()));
    settle(0.1);
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings[0].failure, "Couldn't reach Vorn.");
    EXPECT_FALSE(endings[0].cancelled);
}

// Escape while sending presses Cancel; the work is told to stop and the share ends cancelled.
TEST_F(GtkSheetTest, EscapeWhileSendingCancels)
{
    if (!g_find_program_in_path("xdotool"))
        VORN_NEEDS("xdotool", false, "xdotool to press keys (scripts/install-deps installs it)");
    startSharing();
    auto window = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(sheet->window())));
    std::string command = "xdotool windowfocus --sync " + std::to_string(window) + " key Escape";
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_command_line_async(command.c_str(), &error)) << (error ? error->message : "");
    ASSERT_TRUE(iterateUntil([this] { return !endings.empty(); }));
    EXPECT_TRUE(endings[0].cancelled);
    EXPECT_EQ(endings[0].failure, "Not sent: cancelled");
}

}  // namespace
}  // namespace vorn
