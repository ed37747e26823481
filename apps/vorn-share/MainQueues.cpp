#include "apps/vorn-share/MainQueues.h"

#include "platform/ui/MainContext.h"

namespace vorn {

void GlibMainQueue::async(Work work)
{
    runOnMainContext(std::move(work));
}

void GlibMainQueue::asyncAfter(std::chrono::milliseconds delay, Work work)
{
    runOnMainContextAfter(delay, std::move(work));
}

void TerminalMainQueue::asyncAfter(std::chrono::milliseconds, Work work)
{
    async(std::move(work));
}

}  // namespace vorn
