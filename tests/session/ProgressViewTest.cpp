// How a long upload's progress is written: the percentage, the terminal meter and the
// sheet's status line, fed with reports as the transfer makes them.
#include "share/session/StatusLineProgress.h"
#include "share/session/TerminalMeter.h"
#include "tests/session/TestDoubles.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

namespace vorn {
namespace {

using namespace std::chrono_literals;

TransferProgress at(std::chrono::milliseconds elapsed, long long sent, long long total)
{
    return TransferProgress {sent, total, elapsed};
}

TEST(ProgressViewTest, PercentageIsWholeAndNeverReachesHundredEarly)
{
    struct Case {
        long long sent, total;
        std::optional<int> percent;
    };
    const Case cases[] = {
        {0, 1000, 0},
        {419, 1000, 41},
        {999, 1000, 99},
        {1000, 1000, 100},
        {52'428'799, 52'428'800, 99},
        {240'000'000, 240'000'000, 100},
        {1200, 1000, 100},
        {-5, 1000, 0},
        {10, 0, std::nullopt},
    };
    for (const auto& each : cases)
        EXPECT_EQ(percentSent(at(2s, each.sent, each.total)), each.percent) << each.sent << " of " << each.total;
}

TEST(ProgressViewTest, ALaterTransferWaitsForItsOwnFirstSecond)
{
    ProgressThrottle throttle(100ms);
    EXPECT_TRUE(throttle.admit(at(1500ms, 10, 100)));
    EXPECT_FALSE(throttle.admit(at(1550ms, 20, 100)));
    EXPECT_FALSE(throttle.admit(at(200ms, 5, 50))) << "a new transfer, in its first second";
    EXPECT_TRUE(throttle.admit(at(1000ms, 20, 50)));
}

TEST(ProgressViewTest, MeterLineInTheLocalesWay)
{
    NumberText plain("C");
    NumberText german("de_DE.UTF-8");
    const std::string nbsp = "\u00a0";
    struct Case {
        const NumberText& numbers;
        TransferProgress progress;
        std::optional<double> rate;
        std::string line;
    };
    const Case cases[] = {
        {plain, at(3s, 11'010'048, 26'214'400), 1'258'291, "42%  10.5 MiB / 25.0 MiB  1.2 MiB/s  ETA 0:12"},
        {german, at(3s, 11'010'048, 26'214'400), 1'258'291, "42" + nbsp + "%  10,5 MiB / 25,0 MiB  1,2 MiB/s  ETA 0:12"},
        {plain, at(2s, 512, 1000), 100, "51%  512 B / 1000 B  100 B/s  ETA 0:05"},
        // Just under a unit's step goes up a unit rather than showing "1024.0 KiB".
        {plain, at(2s, 1'048'575, 2'097'152), std::nullopt, "49%  1.0 MiB / 2.0 MiB  ETA --:--"},
        {plain, at(9s, 0, 240'000'000), 0, "0%  0 B / 228.9 MiB  ETA --:--"},
        {plain, at(9s, 1'000'000, 240'000'000), 50'000, "0%  976.6 KiB / 228.9 MiB  48.8 KiB/s  ETA 1:19:40"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(meterLine(each.progress, each.rate, each.numbers), each.line);
}

// A narrow terminal gets the fields that fit in all but its last column: the time left goes
// first, then the rate, then the sizes; the percentage is cut only when even it does not fit.
// Columns are counted as characters: the German no-break space is one.
TEST(ProgressViewTest, MeterLineDropsFieldsToFitTheWidth)
{
    NumberText plain("C");
    NumberText german("de_DE.UTF-8");
    const std::string nbsp = "\u00a0";
    const auto full = at(3s, 11'010'048, 26'214'400);
    struct Case {
        const NumberText& numbers;
        std::optional<double> rate;
        std::optional<std::size_t> columns;
        std::string line;
    };
    const Case cases[] = {
        {plain, 1'258'291, std::nullopt, "42%  10.5 MiB / 25.0 MiB  1.2 MiB/s  ETA 0:12"},
        {plain, 1'258'291, 80, "42%  10.5 MiB / 25.0 MiB  1.2 MiB/s  ETA 0:12"},
        {plain, 1'258'291, 60, "42%  10.5 MiB / 25.0 MiB  1.2 MiB/s  ETA 0:12"},
        {plain, 1'258'291, 46, "42%  10.5 MiB / 25.0 MiB  1.2 MiB/s  ETA 0:12"},
        {german, 1'258'291, 47, "42" + nbsp + "%  10,5 MiB / 25,0 MiB  1,2 MiB/s  ETA 0:12"},
        {plain, 1'258'291, 45, "42%  10.5 MiB / 25.0 MiB  1.2 MiB/s"},
        {plain, 1'258'291, 44, "42%  10.5 MiB / 25.0 MiB  1.2 MiB/s"},
        {plain, 1'258'291, 40, "42%  10.5 MiB / 25.0 MiB  1.2 MiB/s"},
        {plain, 1'258'291, 35, "42%  10.5 MiB / 25.0 MiB"},
        {plain, std::nullopt, 30, "42%  10.5 MiB / 25.0 MiB"},
        {plain, 1'258'291, 20, "42%"},
        {german, 1'258'291, 5, "42" + nbsp + "%"},
        {plain, 1'258'291, 3, "42"},
        {plain, 1'258'291, 1, ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.columns ? std::to_string(*each.columns) + " columns" : "width unknown");
        EXPECT_EQ(meterLine(full, each.rate, each.numbers, each.columns), each.line);
    }
}

// The width is the terminal's own: none for a pipe or for a terminal nobody gave a size, and
// a resized terminal's new width at the first redraw after SIGWINCH.
TEST(ProgressViewTest, MeterFollowsTheTerminalsWidth)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_EQ(terminalColumns(pipeEnds[1]), std::nullopt);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    int controller = -1;
    int terminal = -1;
    ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
    winsize size {};
    ASSERT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);
    EXPECT_EQ(terminalColumns(terminal), std::nullopt) << "0 columns: no width known";

    size.ws_col = 44;
    ASSERT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);
    std::ostringstream err;
    {
        TerminalMeter meter(err, terminal);
        meter.show(at(1000ms, 100'000, 400'000));
        size.ws_col = 30;
        ASSERT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);
        meter.show(at(2000ms, 300'000, 400'000));
        ::raise(SIGWINCH);
        meter.show(at(3000ms, 350'000, 400'000));
    }
    EXPECT_EQ(err.str(),
              "\r25%  97.7 KiB / 390.6 KiB  97.7 KiB/s\x1b[K"
              "\r75%  293.0 KiB / 390.6 KiB  195.3 KiB/s\x1b[K"  // still 44 until the signal says otherwise
              "\r87%  341.8 KiB / 390.6 KiB\x1b[K");
    ::close(controller);
    ::close(terminal);
}

TEST(ProgressViewTest, MeterRedrawsInPlaceAndLeavesNothingWhenCleared)
{
    std::ostringstream err;
    TerminalMeter meter(err);
    meter.clear();
    EXPECT_EQ(err.str(), "") << "nothing drawn, nothing to clear";

    meter.show(at(1000ms, 100'000, 400'000));
    meter.show(at(2000ms, 300'000, 400'000));
    meter.clear();
    std::string drawn = err.str();
    // Each line starts at the line's start and erases what a longer one left; the clear
    // leaves the cursor at the start of an empty line.
    EXPECT_EQ(drawn.find('\n'), std::string::npos);
    ASSERT_TRUE(drawn.ends_with("\r\x1b[K"));
    auto second = drawn.find("\r", 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_TRUE(drawn.starts_with("\r25%  97.7 KiB / 390.6 KiB")) << drawn;
    // The rate counts the bytes between the reports, not the burst before the first.
    EXPECT_EQ(drawn.substr(second, drawn.find("\x1b[K", second) - second), "\r75%  293.0 KiB / 390.6 KiB  195.3 KiB/s  ETA 0:01");
}

TEST(ProgressViewTest, StatusLineShowsTheSendingTextWithEachNewPercentage)
{
    auto sheet = std::make_shared<test::RecordingSheet>();
    StatusLineProgress progress(sheet);
    NumberText numbers;
    for (long long sent : {10, 419, 420, 999, 1000})
        progress.show(at(2s, sent, 1000));
    EXPECT_EQ(sheet->progress, 1.0);
    EXPECT_EQ(sheet->progressDetail, "1000 B of 1000 B, 0:00 left");
    progress.clear();
    std::vector<std::string> expected;
    for (int percent : {1, 41, 42, 99, 100})
        expected.push_back("text: " + sendingProgressText(percent, numbers));
    expected.push_back("text: Sharing…");
    EXPECT_EQ(sheet->log, expected) << "one text per percentage, none twice, and the sending text once it is over";
    EXPECT_FALSE(sheet->progress) << "the bar goes with the upload";
    EXPECT_EQ(sendingProgressText(42, NumberText("C")), "Sharing… 42%");
}

// The words under the bar: the sizes, and the time left once a rate is known.
TEST(ProgressViewTest, TheBarsWordsGiveTheSizesAndTheTimeLeft)
{
    NumberText numbers("C");
    TransferProgress progress {11 * 1024 * 1024 / 2, 25 * 1024 * 1024, 3s};
    EXPECT_EQ(progressDetailText(progress, std::nullopt, numbers), "5.5 MiB of 25.0 MiB");
    EXPECT_EQ(progressDetailText(progress, 12.4, numbers), "5.5 MiB of 25.0 MiB, 0:12 left");
    EXPECT_EQ(progressDetailText(progress, 3725, numbers), "5.5 MiB of 25.0 MiB, 1:02:05 left");
}

}  // namespace
}  // namespace vorn
