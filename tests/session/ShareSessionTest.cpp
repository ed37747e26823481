#include "share/session/ShareSession.h"

#include "tests/session/ManualMainQueue.h"
#include "tests/session/TestDoubles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace vorn {
namespace {

using namespace std::chrono_literals;
using test::ManualMainQueue;
using test::RecordingSheet;

// A share's work that records how it was called and answers with a chosen outcome once the
// test lets it go.
struct ScriptedWork {
    ShareOutcome outcome;
    std::promise<void> release;
    std::shared_future<void> released {release.get_future().share()};
    std::atomic<int> calls {0};
    std::atomic<bool> ranOnMainThread {false};
    std::thread::id mainThread = std::this_thread::get_id();

    ShareWork work()
    {
        return [this](const ShareReports&) {
            ++calls;
            ranOnMainThread = std::this_thread::get_id() == mainThread;
            released.wait();
            return outcome;
        };
    }
};

class ShareSessionTest : public testing::Test {
protected:
    std::shared_ptr<ShareSession> makeSession(ShareWork work = {})
    {
        return ShareSession::create(sheet, queue, work ? std::move(work) : scripted->work(),
                                    [this](const ShareEnding& ending) { endings.push_back(ending); });
    }

    // Runs the session up to the point where the outcome display has been posted.
    void runSessionUntilOutcomePosted()
    {
        queue->runNext();  // the work starts on its worker
        scripted->release.set_value();
        ASSERT_TRUE(queue->waitForReady());
        queue->runNext();  // back on the main thread after the work
    }

    int sent() const
    {
        return static_cast<int>(std::count_if(endings.begin(), endings.end(), [](auto& e) { return e.sent; }));
    }
    std::vector<std::string> failures() const
    {
        std::vector<std::string> texts;
        for (const auto& ending : endings) {
            if (!ending.sent)
                texts.push_back(ending.failure);
        }
        return texts;
    }

    std::shared_ptr<RecordingSheet> sheet = std::make_shared<RecordingSheet>();
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::unique_ptr<ScriptedWork> scripted = std::make_unique<ScriptedWork>();
    std::vector<ShareEnding> endings;
};

TEST_F(ShareSessionTest, SessionStartsInALaterTurnAfterTheSendingTextAndSpinner)
{
    auto session = makeSession();
    session->start();

    EXPECT_EQ(sheet->log, (std::vector<std::string> {"build", "text: Sharing…", "startSpinner", "cancel button: Cancel"}));
    EXPECT_EQ(scripted->calls.load(), 0) << "start() must not run the work inline";

    queue->runNext();
    scripted->release.set_value();
    ASSERT_TRUE(queue->waitForReady());
    queue->runReady();
}

TEST_F(ShareSessionTest, SuccessIsShownInALaterTurnAndCompletesExactlyOnePointOneSecondsLater)
{
    scripted->outcome = ShareOutcome::succeeded("Sent to Vorn.");
    auto session = makeSession();
    session->start();
    queue->runNext();  // the work now runs on its worker
    EXPECT_EQ(sheet->statusText, "Sharing…");

    scripted->release.set_value();
    ASSERT_TRUE(queue->waitForReady());
    EXPECT_EQ(scripted->calls.load(), 1);
    EXPECT_FALSE(scripted->ranOnMainThread.load());

    queue->runNext();  // the session resumes on the main thread...
    EXPECT_EQ(sheet->statusText, "Sharing…") << "outcome shown in the turn that took it";
    EXPECT_TRUE(sheet->spinning);

    queue->runNext();  // ...and the posted display runs in the turn after it
    EXPECT_EQ(sheet->statusText, "Sent to Vorn.");
    EXPECT_FALSE(sheet->spinning);
    EXPECT_TRUE(sheet->spinnerHidden);
    EXPECT_FALSE(sheet->buttonTitle);
    EXPECT_EQ(session->failureMessage(), "");

    EXPECT_EQ(queue->pendingDeadlines(), (std::vector<std::chrono::milliseconds> {1100ms}));
    queue->advance(1099ms);
    queue->runReady();
    EXPECT_TRUE(endings.empty());
    queue->advance(1ms);
    queue->runReady();
    EXPECT_EQ(sent(), 1);
    EXPECT_TRUE(failures().empty());
    EXPECT_TRUE(queue->pendingDeadlines().empty());
}

TEST_F(ShareSessionTest, FailureWaitsForOkWhichEndsWithTheShownMessage)
{
    scripted->outcome = ShareOutcome::failed("Couldn't reach Vorn.");
    auto session = makeSession();
    session->start();
    runSessionUntilOutcomePosted();
    queue->runReady();

    EXPECT_EQ(sheet->statusText, "Couldn't reach Vorn.");
    EXPECT_TRUE(sheet->spinnerHidden);
    EXPECT_FALSE(sheet->spinning);
    EXPECT_EQ(sheet->buttonTitle, "OK");
    EXPECT_EQ(session->failureMessage(), "Couldn't reach Vorn.");

    queue->advance(std::chrono::hours(1));
    queue->runReady();
    EXPECT_TRUE(endings.empty()) << "a failure is never closed by itself";

    sheet->pressButton();
    EXPECT_EQ(failures(), (std::vector<std::string> {"Couldn't reach Vorn."}));
    EXPECT_EQ(sent(), 0);
    sheet->pressButton();
    session->closeRequested();
    EXPECT_EQ(endings.size(), 1u) << "a share ends once";
}

// The window manager's close and the window's destruction, in each state of the sheet:
// while sending it cancels (and a share through before it could stop is still a success);
// under a failure it is OK; during a success's pause it completes at once, once.
TEST_F(ShareSessionTest, ClosingTheWindowEndsTheRequestAsTheSheetStateSays)
{
    enum class When { sending, afterFailure, afterSuccess };
    enum class Ending { sent, failed, cancelled };
    struct Case {
        const char* name;
        When when;
        bool destroyed;
        bool success;
        Ending ending;
        // Whether the share has ended as soon as the outcome is shown, before a success's pause.
        bool endsAtOnce;
    };
    const Case cases[] = {
        {"close while sending, then a failure", When::sending, false, false, Ending::cancelled, true},
        {"close while sending, then a success", When::sending, false, true, Ending::sent, false},
        {"destroyed while sending, then a failure", When::sending, true, false, Ending::cancelled, true},
        {"destroyed while sending, then a success", When::sending, true, true, Ending::sent, true},
        {"close under a failure", When::afterFailure, false, false, Ending::failed, true},
        {"destroyed under a failure", When::afterFailure, true, false, Ending::failed, true},
        {"close during a success's pause", When::afterSuccess, false, true, Ending::sent, true},
        {"destroyed during a success's pause", When::afterSuccess, true, true, Ending::sent, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        sheet = std::make_shared<RecordingSheet>();
        queue = std::make_shared<ManualMainQueue>();
        endings.clear();
        scripted = std::make_unique<ScriptedWork>();
        scripted->outcome = each.success ? ShareOutcome::succeeded("Sent to Vorn.") : ShareOutcome::failed("No.");
        auto session = makeSession();
        session->start();
        auto close = [&] {
            each.destroyed ? session->viewDestroyed() : session->closeRequested();
        };

        queue->runNext();  // the work runs on its worker
        if (each.when == When::sending) {
            close();
            EXPECT_TRUE(endings.empty()) << "nothing ends before the work has stopped";
        }
        scripted->release.set_value();
        ASSERT_TRUE(queue->waitForReady());
        queue->runReady();  // the outcome is shown
        if (each.when != When::sending) {
            EXPECT_TRUE(endings.empty());
            close();
        }
        EXPECT_EQ(endings.size(), each.endsAtOnce ? 1u : 0u);
        queue->advance(std::chrono::seconds(2));
        queue->runReady();
        ASSERT_EQ(endings.size(), 1u);
        const auto& ending = endings[0];
        EXPECT_EQ(ending.sent, each.ending == Ending::sent);
        EXPECT_EQ(ending.cancelled, each.ending == Ending::cancelled);
        if (each.ending == Ending::failed) {
            EXPECT_EQ(ending.failure, "No.") << "the same failure as OK";
        }
        if (each.ending == Ending::cancelled) {
            EXPECT_EQ(ending.failure, "Not sent: cancelled");
            EXPECT_EQ(sheet->statusText, "Not sent: cancelled");
            EXPECT_FALSE(sheet->buttonTitle) << "a cancelled share asks for no OK";
        }
    }
}

// Several items: each is listed waiting, and its states reach the sheet in the order the work
// told them, before the outcome; Cancel goes once the outcome is there.
TEST_F(ShareSessionTest, EachItemsStateReachesTheSheetInOrder)
{
    ShareWork work = [](const ShareReports& reports) {
        reports.itemStarted(0);
        reports.itemEnded(0, ShareOutcome::succeeded("Sent to Vorn."));
        reports.itemStarted(1);
        reports.itemEnded(1, ShareOutcome::failed("This file is too large to share (the limit is 50 MB)."));
        return ShareOutcome::failed("Not everything was sent.");
    };
    auto session = makeSession(work);
    session->setItems({{"a.pdf", "application/pdf", "/tmp/a.pdf"}, {"big.bin", "application/octet-stream", "big.bin"}});
    session->start();
    ASSERT_TRUE(queue->runUntil([&] { return sheet->buttonTitle.has_value(); }));

    std::vector<std::string> expected {"build",
                                       "item 0 waiting: Waiting",
                                       "item 1 waiting: Waiting",
                                       "text: Sharing…",
                                       "startSpinner",
                                       "cancel button: Cancel",
                                       "item 0 sending: Sharing…",
                                       "item 0 sent: Sent to Vorn.",
                                       "item 1 sending: Sharing…",
                                       "item 1 failed: This file is too large to share (the limit is 50 MB).",
                                       "stopSpinner",
                                       "hideSpinner",
                                       "no cancel button",
                                       "text: Not everything was sent.",
                                       "button: OK"};
    EXPECT_EQ(sheet->log, expected);
    EXPECT_EQ(sheet->items.size(), 2u);
    sheet->pressButton();
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_FALSE(endings[0].sent);
    EXPECT_FALSE(endings[0].cancelled);
}

// Cancel asks the work to stop; the share ends, cancelled, as soon as the work has stopped,
// with the items it never reached marked as not sent. Pressed again, or once the work is done,
// it does nothing.
TEST_F(ShareSessionTest, CancelStopsTheWorkAndEndsTheShareCancelled)
{
    std::promise<void> started;
    std::atomic<bool> stopSeen {false};
    ShareWork work = [&](const ShareReports& reports) {
        reports.itemStarted(0);
        started.set_value();
        while (!reports.stop.stop_requested())
            std::this_thread::sleep_for(1ms);
        stopSeen = true;
        reports.itemEnded(0, ShareOutcome::failed("Not sent: cancelled"));
        return ShareOutcome::failed("Not sent: cancelled");
    };
    auto session = makeSession(work);
    session->setItems({{"a.pdf", "application/pdf", "a.pdf"}, {"b.pdf", "application/pdf", "b.pdf"}});
    session->start();
    queue->runNext();  // the work starts on its worker
    started.get_future().wait();
    sheet->pressCancel();
    session->cancel();
    ASSERT_TRUE(queue->runUntil([&] { return !endings.empty(); }));

    EXPECT_TRUE(stopSeen.load());
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_TRUE(endings[0].cancelled);
    EXPECT_FALSE(endings[0].sent);
    EXPECT_EQ(endings[0].failure, "Not sent: cancelled");
    EXPECT_EQ(sheet->statusText, "Not sent: cancelled");
    auto has = [&](const std::string& entry) {
        return std::find(sheet->log.begin(), sheet->log.end(), entry) != sheet->log.end();
    };
    EXPECT_TRUE(has("item 0 failed: Not sent: cancelled"));
    EXPECT_TRUE(has("item 1 failed: Not sent: cancelled")) << "an item never reached is not sent either";
    EXPECT_FALSE(sheet->buttonTitle);
    session->cancel();
    session->closeRequested();
    EXPECT_EQ(endings.size(), 1u) << "a share ends once";
}

// A share that can't begin shows its failure at once, with OK, and never runs the work.
TEST_F(ShareSessionTest, AFailureBeforeTheStartIsShownAndWaitsForOk)
{
    auto session = makeSession();
    session->failBeforeStart("no such file: /missing.pdf");
    session->start();
    queue->runReady();
    EXPECT_EQ(sheet->log, (std::vector<std::string> {"build", "hideSpinner", "text: no such file: /missing.pdf", "button: OK"}));
    EXPECT_EQ(scripted->calls.load(), 0);
    sheet->pressButton();
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings[0].failure, "no such file: /missing.pdf");
    scripted->release.set_value();
}

TEST_F(ShareSessionTest, PostedWorkKeepsTheSessionAliveUntilTheShareEnds)
{
    scripted->outcome = ShareOutcome::succeeded("done");
    std::weak_ptr<ShareSession> watched;
    {
        auto session = makeSession();
        session->start();
        watched = session;
    }
    EXPECT_FALSE(watched.expired());
    runSessionUntilOutcomePosted();
    queue->runReady();
    queue->advance(1100ms);
    queue->runReady();
    EXPECT_EQ(sent(), 1);
    EXPECT_TRUE(watched.expired()) << "nothing holds the session once its work has run";
}

// A progress view that writes what it is asked into the sheet's log, so the order of both
// shows, and notes whether it was called on the main thread.
class LoggingProgressView final : public ProgressView {
public:
    explicit LoggingProgressView(std::shared_ptr<RecordingSheet> sheet)
        : sheet_(std::move(sheet))
    {
    }
    std::chrono::milliseconds interval() const override { return 200ms; }
    void show(const TransferProgress& progress) override
    {
        offMainThread = offMainThread || std::this_thread::get_id() != mainThread;
        sheet_->log.push_back("progress " + std::to_string(progress.sent));
    }
    void clear() override { sheet_->log.push_back("clear progress"); }

    bool offMainThread = false;

private:
    std::shared_ptr<RecordingSheet> sheet_;
    std::thread::id mainThread = std::this_thread::get_id();
};

// The reports an upload makes inside the transfer reach the view on the main thread, in
// order: none in the first second, then at most one per the view's interval, and the view
// is cleared before the outcome shows.
TEST_F(ShareSessionTest, UploadProgressReachesTheViewAtItsPaceAndIsClearedBeforeTheOutcome)
{
    struct Report {
        std::chrono::milliseconds elapsed;
        long long sent;
    };
    const Report reports[] = {
        {0ms, 5},     {400ms, 10},  {999ms, 15},  {1000ms, 20}, {1100ms, 25},  {1199ms, 28},
        {1200ms, 30}, {1500ms, 50}, {1600ms, 55}, {1700ms, 60}, {2000ms, 100},
    };
    bool observed = false;
    ShareWork upload = [&](const ShareReports& shareReports) {
        observed = static_cast<bool>(shareReports.uploadProgress);
        if (observed) {
            for (const auto& report : reports)
                shareReports.uploadProgress(TransferProgress {report.sent, 100, report.elapsed});
        }
        return ShareOutcome::succeeded("Sent.");
    };
    auto view = std::make_shared<LoggingProgressView>(sheet);
    auto session = makeSession(upload);
    session->setProgressView(view);
    session->start();
    ASSERT_TRUE(queue->runUntil([&] { return sheet->statusText == "Sent."; }));

    ASSERT_TRUE(observed) << "the work is told where uploads report";
    EXPECT_FALSE(view->offMainThread);
    std::vector<std::string> expected {"build",
                                       "text: Sharing…",
                                       "startSpinner",
                                       "cancel button: Cancel",
                                       "progress 20",
                                       "progress 30",
                                       "progress 50",
                                       "progress 60",
                                       "progress 100",
                                       "clear progress",
                                       "stopSpinner",
                                       "hideSpinner",
                                       "no cancel button",
                                       "text: Sent."};
    EXPECT_EQ(sheet->log, expected);
    queue->advance(1100ms);
    queue->runReady();
    EXPECT_EQ(sent(), 1);
}

TEST_F(ShareSessionTest, WithoutAProgressViewUploadsReportToNoOne)
{
    bool observed = true;
    ShareWork upload = [&](const ShareReports& reports) {
        observed = static_cast<bool>(reports.uploadProgress);
        return ShareOutcome::succeeded("Sent.");
    };
    auto session = makeSession(upload);
    session->start();
    ASSERT_TRUE(queue->runUntil([&] { return sheet->statusText == "Sent."; }));
    EXPECT_FALSE(observed);
    queue->advance(1100ms);
    queue->runReady();
    EXPECT_EQ(sent(), 1);
}

}  // namespace
}  // namespace vorn
