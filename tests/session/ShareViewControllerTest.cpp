#include "share/session/ShareViewController.h"

#include "tests/session/ManualMainQueue.h"
#include "tests/session/TestDoubles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace vorn {
namespace {

using namespace std::chrono_literals;
using test::ManualMainQueue;
using test::RecordingContext;
using test::RecordingSheet;

// A share that records how it was called and answers with a chosen outcome once the
// test lets it go.
struct ScriptedShare {
    ShareOutcome outcome;
    std::promise<void> release;
    std::shared_future<void> released {release.get_future().share()};
    std::atomic<int> calls {0};
    std::atomic<bool> ranOnMainThread {false};
    std::atomic<std::size_t> itemCount {0};
    std::thread::id mainThread = std::this_thread::get_id();

    ShareOperation operation()
    {
        return [this](const ShareSender&, const std::vector<ExtensionItem>& items) {
            ++calls;
            ranOnMainThread = std::this_thread::get_id() == mainThread;
            itemCount = items.size();
            released.wait();
            return outcome;
        };
    }
};

class ShareViewControllerTest : public testing::Test {
protected:
    std::shared_ptr<ShareViewController> makeController(bool withCredentials = true, ShareOperation operation = {})
    {
        SenderFactory factory = [this, withCredentials](JpegConverter jpegData) -> std::shared_ptr<ShareSender> {
            ++senderBuilds;
            converter = jpegData;
            if (!withCredentials)
                return nullptr;
            auto sender = std::make_shared<ShareSender>(*Url::parse("https://vorn.example/api/"), "tok", std::move(jpegData));
            builtSender = sender;
            return sender;
        };
        auto controller
            = ShareViewController::create(sheet, queue, factory, operation ? std::move(operation) : share->operation());
        controller->setExtensionContext(context);
        return controller;
    }

    // Runs the session up to the point where the outcome display has been posted.
    void runSessionUntilOutcomePosted()
    {
        queue->runNext();  // runShare
        share->release.set_value();
        ASSERT_TRUE(queue->waitForReady());
        queue->runNext();  // back on the main thread after the share
    }

    static ExtensionItem itemWithText(const std::string& text)
    {
        return ExtensionItem {std::vector<std::shared_ptr<ItemProvider>> {makeTextProvider(text)}};
    }

    std::shared_ptr<RecordingSheet> sheet = std::make_shared<RecordingSheet>();
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<RecordingContext> context = std::make_shared<RecordingContext>(std::vector<std::any> {itemWithText("hello")});
    std::unique_ptr<ScriptedShare> share = std::make_unique<ScriptedShare>();
    int senderBuilds = 0;
    JpegConverter converter;
    std::weak_ptr<ShareSender> builtSender;
};

TEST_F(ShareViewControllerTest, SessionStartsInALaterTurnAfterTheSendingTextAndSpinner)
{
    auto controller = makeController();
    controller->loadView();
    controller->viewDidLoad();

    EXPECT_EQ(sheet->log, (std::vector<std::string> {"build", "text: Sharing…", "startSpinner"}));
    EXPECT_EQ(senderBuilds, 0) << "viewDidLoad must not run the session inline";
    EXPECT_EQ(context->itemReads, 0);

    queue->runNext();
    EXPECT_EQ(senderBuilds, 1);
    ASSERT_TRUE(converter);
    ImageValue pixel {1, 1, 4, {255, 0, 0, 255}};
    auto jpeg = converter(pixel);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8") << "the sender gets the JPEG converter";
    share->release.set_value();
    ASSERT_TRUE(queue->waitForReady());
    queue->runReady();
}

TEST_F(ShareViewControllerTest, SuccessIsShownInALaterTurnAndCompletesExactlyOnePointOneSecondsLater)
{
    share->outcome = ShareOutcome::succeeded("Sent to Vorn.");
    auto controller = makeController();
    controller->loadView();
    controller->viewDidLoad();
    queue->runNext();  // runShare: the share now runs on its worker
    EXPECT_EQ(sheet->statusText, "Sharing…");

    share->release.set_value();
    ASSERT_TRUE(queue->waitForReady());
    EXPECT_EQ(share->calls.load(), 1);
    EXPECT_FALSE(share->ranOnMainThread.load());
    EXPECT_EQ(share->itemCount.load(), 1u);

    queue->runNext();  // the session body resumes on the main thread...
    EXPECT_EQ(sheet->statusText, "Sharing…") << "outcome shown inside runShare";
    EXPECT_TRUE(sheet->spinning);
    EXPECT_TRUE(builtSender.expired()) << "the sender is released once the outcome is handed on";

    queue->runNext();  // ...and the posted display runs in the turn after it
    EXPECT_EQ(sheet->statusText, "Sent to Vorn.");
    EXPECT_FALSE(sheet->spinning);
    EXPECT_TRUE(sheet->spinnerHidden);
    EXPECT_FALSE(sheet->buttonTitle);
    EXPECT_EQ(controller->failureMessage(), "");

    EXPECT_EQ(queue->pendingDeadlines(), (std::vector<std::chrono::milliseconds> {1100ms}));
    queue->advance(1099ms);
    queue->runReady();
    EXPECT_EQ(context->completions, 0);
    queue->advance(1ms);
    queue->runReady();
    EXPECT_EQ(context->completions, 1);
    EXPECT_TRUE(context->cancellations.empty());
    EXPECT_TRUE(queue->pendingDeadlines().empty());
}

TEST_F(ShareViewControllerTest, FailureWaitsForOkWhichCancelsWithTheShownMessage)
{
    share->outcome = ShareOutcome::failed("Couldn't reach Vorn.");
    auto controller = makeController();
    controller->loadView();
    controller->viewDidLoad();
    runSessionUntilOutcomePosted();
    queue->runReady();

    EXPECT_EQ(sheet->statusText, "Couldn't reach Vorn.");
    EXPECT_TRUE(sheet->spinnerHidden);
    EXPECT_FALSE(sheet->spinning);
    EXPECT_EQ(sheet->buttonTitle, "OK");
    EXPECT_EQ(controller->failureMessage(), "Couldn't reach Vorn.");

    queue->advance(std::chrono::hours(1));
    queue->runReady();
    EXPECT_EQ(context->completions, 0);
    EXPECT_TRUE(context->cancellations.empty()) << "a failure is never closed by itself";

    sheet->pressButton();
    ASSERT_EQ(context->cancellations.size(), 1u);
    EXPECT_EQ(context->cancellations[0].domain, "ai.quintrel.share");
    EXPECT_EQ(context->cancellations[0].code, 1);
    EXPECT_EQ(context->cancellations[0].localizedDescription, "Couldn't reach Vorn.");
    EXPECT_EQ(context->completions, 0);
}

// The window manager's close and the window's destruction, in each state of the sheet:
// while sending nothing happens (or, destroyed, the share finishes and then ends the request
// at once); under a failure it is OK; during a success's pause it completes at once, once.
TEST_F(ShareViewControllerTest, ClosingTheWindowEndsTheRequestAsTheSheetStateSays)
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
        context = std::make_shared<RecordingContext>(std::vector<std::any> {itemWithText("hello")});
        share = std::make_unique<ScriptedShare>();
        share->outcome = each.success ? ShareOutcome::succeeded("Sent to Vorn.") : ShareOutcome::failed("No.");
        auto controller = makeController();
        controller->loadView();
        controller->viewDidLoad();
        auto close = [&] {
            each.destroyed ? controller->viewDestroyed() : controller->closeRequested();
        };

        queue->runNext();  // runShare: the share runs on its worker
        if (each.when == When::sending) {
            close();
            EXPECT_EQ(context->completions + context->cancellations.size(), 0u) << "nothing ends while sending";
        }
        share->release.set_value();
        ASSERT_TRUE(queue->waitForReady());
        queue->runReady();  // the outcome is shown
        if (each.when != When::sending) {
            EXPECT_EQ(context->completions + context->cancellations.size(), 0u);
            close();
        }
        // Before the success's pause is over the request has ended as the close says, and
        // the pause changes nothing.
        EXPECT_EQ(context->completions, each.completions == 1 && (each.when != When::sending || each.destroyed) ? 1 : 0);
        queue->advance(std::chrono::seconds(2));
        queue->runReady();
        EXPECT_EQ(context->completions, each.completions);
        ASSERT_EQ(context->cancellations.size(), each.cancellations);
        if (each.cancellations) {
            EXPECT_EQ(context->cancellations[0].localizedDescription, "No.") << "the same error as OK";
        }
    }
}

TEST_F(ShareViewControllerTest, SignedOutNeverReadsTheItemsNorShares)
{
    auto controller = makeController(/*withCredentials=*/false);
    controller->loadView();
    controller->viewDidLoad();
    queue->runNext();
    EXPECT_EQ(sheet->statusText, "Sharing…") << "outcome shown inside runShare";
    queue->runReady();

    EXPECT_EQ(senderBuilds, 1);
    EXPECT_EQ(context->itemReads, 0);
    EXPECT_EQ(share->calls.load(), 0);
    EXPECT_EQ(sheet->statusText, "Sign in to Vorn first, then share again.");
    EXPECT_TRUE(sheet->spinnerHidden);
    EXPECT_EQ(sheet->buttonTitle, "OK");

    sheet->pressButton();
    ASSERT_EQ(context->cancellations.size(), 1u);
    EXPECT_EQ(context->cancellations[0].localizedDescription, "Sign in to Vorn first, then share again.");
}

TEST_F(ShareViewControllerTest, RequestsThatCannotBeSharedFailWithoutCallingShare)
{
    struct Case {
        const char* name;
        bool withContext;
        std::vector<std::any> items;
    };
    const Case cases[] = {
        {"no extension context", false, {}},
        {"an item of another kind", true, {itemWithText("a"), std::string("not an extension item")}},
        {"only items of another kind", true, {42}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        sheet = std::make_shared<RecordingSheet>();
        queue = std::make_shared<ManualMainQueue>();
        context = std::make_shared<RecordingContext>(each.items);
        auto controller = makeController();
        if (!each.withContext)
            controller->setExtensionContext({});
        controller->loadView();
        controller->viewDidLoad();
        queue->runReady();

        EXPECT_EQ(share->calls.load(), 0);
        EXPECT_EQ(sheet->statusText, "There is nothing here that can be shared.");
        EXPECT_EQ(sheet->buttonTitle, "OK");
        EXPECT_TRUE(builtSender.expired());
    }
}

TEST_F(ShareViewControllerTest, AnEmptyItemListIsHandedToShareUnchanged)
{
    context = std::make_shared<RecordingContext>(std::vector<std::any> {});
    share->outcome = ShareOutcome::failed("Vorn can't share this kind of item.");
    auto controller = makeController();
    controller->loadView();
    controller->viewDidLoad();
    runSessionUntilOutcomePosted();
    queue->runReady();

    EXPECT_EQ(share->calls.load(), 1);
    EXPECT_EQ(share->itemCount.load(), 0u);
    EXPECT_EQ(sheet->statusText, "Vorn can't share this kind of item.");
}

TEST_F(ShareViewControllerTest, AVanishedContextMakesCompletionAndDismissalDoNothing)
{
    for (bool success : {true, false}) {
        SCOPED_TRACE(success ? "success" : "failure");
        sheet = std::make_shared<RecordingSheet>();
        queue = std::make_shared<ManualMainQueue>();
        context = std::make_shared<RecordingContext>(std::vector<std::any> {itemWithText("x")});
        share = std::make_unique<ScriptedShare>();
        share->outcome = {"message", success};
        auto controller = makeController();
        controller->loadView();
        controller->viewDidLoad();
        runSessionUntilOutcomePosted();
        queue->runReady();

        std::weak_ptr<RecordingContext> watched = context;
        context.reset();  // the platform let go of the request
        ASSERT_TRUE(watched.expired());
        queue->advance(2s);
        queue->runReady();
        if (!success)
            sheet->pressButton();
        EXPECT_FALSE(controller->extensionContext());
        EXPECT_EQ(controller->failureMessage(), success ? "" : "message");
    }
}

TEST_F(ShareViewControllerTest, PostedWorkKeepsTheControllerAliveUntilTheRequestEnds)
{
    share->outcome = ShareOutcome::succeeded("done");
    std::weak_ptr<ShareViewController> watched;
    {
        auto controller = makeController();
        controller->loadView();
        controller->viewDidLoad();
        watched = controller;
    }
    EXPECT_FALSE(watched.expired());
    runSessionUntilOutcomePosted();
    queue->runReady();
    queue->advance(1100ms);
    queue->runReady();
    EXPECT_EQ(context->completions, 1);
    EXPECT_TRUE(watched.expired()) << "nothing holds the controller once its work has run";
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
TEST_F(ShareViewControllerTest, UploadProgressReachesTheViewAtItsPaceAndIsClearedBeforeTheOutcome)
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
    ShareOperation upload = [&](const ShareSender& sender, const std::vector<ExtensionItem>&) {
        observed = static_cast<bool>(sender.uploadProgress());
        if (observed) {
            for (const auto& report : reports)
                sender.uploadProgress()(TransferProgress {report.sent, 100, report.elapsed});
        }
        return ShareOutcome::succeeded("Sent.");
    };
    auto view = std::make_shared<LoggingProgressView>(sheet);
    auto controller = makeController(true, upload);
    controller->setProgressView(view);
    controller->loadView();
    controller->viewDidLoad();
    ASSERT_TRUE(queue->runUntil([&] { return sheet->statusText == "Sent."; }));

    ASSERT_TRUE(observed) << "the sender the share got reports its uploads";
    EXPECT_FALSE(view->offMainThread);
    std::vector<std::string> expected {"build",          "text: Sharing…", "startSpinner", "progress 20",
                                       "progress 30",    "progress 50",    "progress 60",  "progress 100",
                                       "clear progress", "stopSpinner",    "hideSpinner",  "text: Sent."};
    EXPECT_EQ(sheet->log, expected);
    queue->advance(1100ms);
    queue->runReady();
    EXPECT_EQ(context->completions, 1);
}

TEST_F(ShareViewControllerTest, WithoutAProgressViewTheSenderReportsToNoOne)
{
    bool observed = true;
    ShareOperation upload = [&](const ShareSender& sender, const std::vector<ExtensionItem>&) {
        observed = static_cast<bool>(sender.uploadProgress());
        return ShareOutcome::succeeded("Sent.");
    };
    auto controller = makeController(true, upload);
    controller->loadView();
    controller->viewDidLoad();
    ASSERT_TRUE(queue->runUntil([&] { return sheet->statusText == "Sent."; }));
    EXPECT_FALSE(observed);
    queue->advance(1100ms);
    queue->runReady();
    EXPECT_EQ(context->completions, 1);
}

}  // namespace
}  // namespace vorn
