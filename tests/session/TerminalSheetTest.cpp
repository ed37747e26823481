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
    std::shared_ptr<ShareSession> session;

    // Runs a whole session whose work answers `outcome`, with the terminal as its sheet.
    void run(ShareOutcome outcome)
    {
        run([outcome](const ShareReports&) { return outcome; });
    }

    void run(ShareWork work, std::vector<SheetItem> items = {})
    {
        auto sheet = std::make_shared<TerminalSheet>(out, err, queue);
        // Held for the whole run, as the share tool holds it: OK's action holds the session weakly.
        session = ShareSession::create(sheet, queue, std::move(work),
                                       [this](const ShareEnding& ending) { endings.push_back(ending); });
        session->setItems(std::move(items));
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

// Several items: a line for each as it ends, naming it as it was given, on standard output
// when it was sent and on standard error when not; the share's own outcome adds nothing.
TEST(TerminalSheetTest, SeveralItemsGiveALineEachNamingIt)
{
    TerminalRun run;
    run.run(
        [](const ShareReports& reports) {
            reports.itemStarted(0);
            reports.itemEnded(0, ShareOutcome::succeeded("Sent to Vorn."));
            reports.itemStarted(1);
            reports.itemEnded(1, ShareOutcome::failed("no such file: gone.txt"));
            reports.itemStarted(2);
            reports.itemEnded(2, ShareOutcome::succeeded("Sent to Vorn."));
            return ShareOutcome::failed("Not everything was sent.");
        },
        {{"a.pdf", "application/pdf", "docs/a.pdf"},
         {"gone.txt", "application/octet-stream", "gone.txt"},
         {"Text", "text/plain", "--text"}});
    // The first line printed ends run()'s wait: the rest come before the share ends.
    ASSERT_TRUE(run.queue->runUntil([&] { return !run.endings.empty(); }));
    EXPECT_EQ(run.out.str(), "docs/a.pdf: Sent to Vorn.\n--text: Sent to Vorn.\n");
    EXPECT_EQ(run.err.str(), "Sharing…\ngone.txt: no such file: gone.txt\n");
    ASSERT_EQ(run.endings.size(), 1u);
    EXPECT_FALSE(run.endings[0].sent);
}

}  // namespace
}  // namespace vorn
