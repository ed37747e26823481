#include "share/session/TerminalSheet.h"

#include "share/session/ShareViewController.h"
#include "tests/session/ManualMainQueue.h"
#include "tests/session/TestDoubles.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vorn {
namespace {

using namespace std::chrono_literals;

struct TerminalRun {
    std::ostringstream out;
    std::ostringstream err;
    std::shared_ptr<test::ManualMainQueue> queue = std::make_shared<test::ManualMainQueue>();
    std::shared_ptr<test::RecordingContext> context = std::make_shared<test::RecordingContext>(
        std::vector<std::any> {ExtensionItem {std::vector<std::shared_ptr<ItemProvider>> {}}});

    // Runs a whole session whose share answers `outcome`, with the terminal as its sheet.
    void run(std::optional<ShareOutcome> outcome)
    {
        auto sheet = std::make_shared<TerminalSheet>(out, err, queue);
        SenderFactory factory = [&outcome](JpegConverter jpeg) -> std::shared_ptr<ShareSender> {
            if (!outcome)
                return nullptr;
            return std::make_shared<ShareSender>(*Url::parse("https://vorn.example/"), "t", std::move(jpeg));
        };
        ShareOperation share = [outcome](const ShareSender&, const std::vector<ExtensionItem>&) {
            return *outcome;
        };
        auto controller = ShareViewController::create(sheet, queue, factory, share);
        controller->setExtensionContext(context);
        controller->loadView();
        controller->viewDidLoad();
        // Until the outcome has been shown: printed on success, the request cancelled on failure.
        ASSERT_TRUE(queue->runUntil([this] { return !out.str().empty() || !context->cancellations.empty(); }));
    }
};

TEST(TerminalSheetTest, SuccessGoesToStandardOutputAndCompletesWithoutAnyInput)
{
    TerminalRun run;
    run.run(ShareOutcome::succeeded("Sent to Vorn."));
    EXPECT_EQ(run.err.str(), "Sharing…\n");
    EXPECT_EQ(run.out.str(), "Sent to Vorn.\n");
    run.queue->advance(1100ms);
    run.queue->runReady();
    EXPECT_EQ(run.context->completions, 1);
    EXPECT_TRUE(run.context->cancellations.empty());
}

TEST(TerminalSheetTest, FailureGoesToStandardErrorOnceAndCancelsWithoutWaitingForAKey)
{
    for (auto outcome : {std::optional(ShareOutcome::failed("This file couldn't be read.")), std::optional<ShareOutcome>()}) {
        TerminalRun run;
        run.run(outcome);
        std::string message = outcome ? outcome->message : "Sign in to Vorn first, then share again.";
        SCOPED_TRACE(message);
        EXPECT_EQ(run.err.str(), std::string("Sharing…\n") + message + "\n");
        EXPECT_EQ(run.out.str(), "");
        ASSERT_EQ(run.context->cancellations.size(), 1u);
        EXPECT_EQ(run.context->cancellations[0].localizedDescription, message);
        EXPECT_EQ(run.context->completions, 0);
    }
}

}  // namespace
}  // namespace vorn
