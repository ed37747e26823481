// The terminal's main queue: work the controller delays for a window's reader runs in the
// next turn, in the order submitted, on the real GLib main context.
#include "apps/vorn-share/MainQueues.h"
#include "platform/ui/MainContext.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace vorn
