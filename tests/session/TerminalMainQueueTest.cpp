// The main queues on the real GLib main context. The terminal's: work the controller delays
// for a window's reader runs in the next turn, in the order submitted. The window's: work
// waits for the window's first frame.
#include "apps/vorn-share/MainQueues.h"
#include "platform/ui/MainContext.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace vorn {
namespace {

TEST(TerminalMainQueue, DelayedWorkRunsInOrderBeforeAnyRealDelayEnds)
{
    TerminalMainQueue queue;
    MainLoop loop;
    std::string order;
    queue.async([&] { order += "a"; });
    queue.asyncAfter(std::chrono::milliseconds(1100), [&] { order += "b"; });
    queue.async([&] { order += "c"; });
    // The same delay on the window's queue: by the time it ends, the terminal's work is done.
    GlibMainQueue windowQueue;
    windowQueue.asyncAfter(std::chrono::milliseconds(1100), [&] {
        order += "|";
        loop.quit();
    });
    loop.run();
    EXPECT_EQ(order, "abc|");
}

// Work handed over before the first frame (the share itself, and with it a worker's outcome
// or a delayed close) runs only once the queue opens, in the order it came; what comes later
// runs as on any main queue. Opening twice changes nothing.
TEST(WindowMainQueue, WorkWaitsForTheFirstFrame)
{
    WindowMainQueue queue;
    MainLoop loop;
    std::string order;
    queue.async([&] { order += "a"; });
    queue.asyncAfter(std::chrono::milliseconds(20), [&] { order += "d"; });
    std::thread([&queue, &order] { queue.async([&order] { order += "b"; }); }).join();
    runOnMainContextAfter(std::chrono::milliseconds(50), [&] {
        order += "|";
        queue.open();
        queue.async([&] { order += "c"; });
        queue.open();
        queue.asyncAfter(std::chrono::milliseconds(100), [&] {
            order += "e";
            loop.quit();
        });
    });
    loop.run();
    EXPECT_EQ(order, "|abcde");
}

}  // namespace
}  // namespace vorn
