#include "share/session/TerminalSheet.h"

#include "share/session/ShareSession.h"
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
    std::vector<ShareEnding> endings;

    // Runs a whole session whose work answers `outcome`, with the terminal as its sheet.
    void run(ShareOutcome outcome)
    {
        auto sheet = std::make_shared<TerminalSheet>(out, err, queue);
        auto session = ShareSession::create(
            sheet, queue, [outcome](const UploadObserver&) { return outcome; },
            [this](const ShareEnding& ending) { endings.push_back(ending); });
        session->start();
        // Until the outcome has been shown: printed on success, the share ended on failure.
        ASSERT_TRUE(queue->runUntil([this] { return !out.str().empty() || !endings.empty(); }));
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
    ASSERT_EQ(run.endings.size(), 1u);
    EXPECT_TRUE(run.endings[0].sent);
}

TEST(TerminalSheetTest, FailureGoesToStandardErrorOnceAndCancelsWithoutWaitingForAKey)
{
    for (const std::string message : {"This file couldn't be read.", "Sign in to Vorn first, then share again."}) {
        TerminalRun run;
        run.run(ShareOutcome::failed(message));
        SCOPED_TRACE(message);
        EXPECT_EQ(run.err.str(), std::string("Sharing…\n") + message + "\n");
        EXPECT_EQ(run.out.str(), "");
        ASSERT_EQ(run.endings.size(), 1u);
        EXPECT_FALSE(run.endings[0].sent);
        EXPECT_EQ(run.endings[0].failure, message);
    }
}

}  // namespace
}  // namespace vorn
