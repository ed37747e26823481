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
        return [this](const UploadObserver&) {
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

    EXPECT_EQ(sheet->log, (std::vector<std::string> {"build", "text: Sharing…", "startSpinner"}));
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
// while sending nothing happens (or, destroyed, the share finishes and then ends the request
// at once); under a failure it is OK; during a success's pause it completes at once, once.
TEST_F(ShareSessionTest, ClosingTheWindowEndsTheRequestAsTheSheetStateSays)
{
    enum class When { sending, afterFailure, afterSuccess };
    struct Case {
        const char* name;
        When when;
        bool destroyed;
        bool success;
        int completions;
        std::size_t cancellations;
    };
    const Case cases[] = {
        {"close while sending, then a failure", When::sending, false, false, 0, 0},
        {"close while sending, then a success", When::sending, false, true, 1, 0},
        {"destroyed while sending, then a failure", When::sending, true, false, 0, 1},
        {"destroyed while sending, then a success", When::sending, true, true, 1, 0},
        {"close under a failure", When::afterFailure, false, false, 0, 1},
        {"destroyed under a failure", When::afterFailure, true, false, 0, 1},
        {"close during a success's pause", When::afterSuccess, false, true, 1, 0},
        {"destroyed during a success's pause", When::afterSuccess, true, true, 1, 0},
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
            EXPECT_TRUE(endings.empty()) << "nothing ends while sending";
        }
        scripted->release.set_value();
        ASSERT_TRUE(queue->waitForReady());
        queue->runReady();  // the outcome is shown
        if (each.when != When::sending) {
            EXPECT_TRUE(endings.empty());
            close();
        }
        // Before the success's pause is over the share has ended as the close says, and
        // the pause changes nothing.
        EXPECT_EQ(sent(), each.completions == 1 && (each.when != When::sending || each.destroyed) ? 1 : 0);
        queue->advance(std::chrono::seconds(2));
        queue->runReady();
        EXPECT_EQ(sent(), each.completions);
        ASSERT_EQ(failures().size(), each.cancellations);
        if (each.cancellations) {
            EXPECT_EQ(failures()[0], "No.") << "the same failure as OK";
        }
    }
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
    ShareWork upload = [&](const UploadObserver& uploadProgress) {
        observed = static_cast<bool>(uploadProgress);
        if (observed) {
            for (const auto& report : reports)
                uploadProgress(TransferProgress {report.sent, 100, report.elapsed});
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
    std::vector<std::string> expected {"build",          "text: Sharing…", "startSpinner", "progress 20",
                                       "progress 30",    "progress 50",    "progress 60",  "progress 100",
                                       "clear progress", "stopSpinner",    "hideSpinner",  "text: Sent."};
    EXPECT_EQ(sheet->log, expected);
    queue->advance(1100ms);
    queue->runReady();
    EXPECT_EQ(sent(), 1);
}

TEST_F(ShareSessionTest, WithoutAProgressViewUploadsReportToNoOne)
{
    bool observed = true;
    ShareWork upload = [&](const UploadObserver& uploadProgress) {
        observed = static_cast<bool>(uploadProgress);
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
