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

void WindowMainQueue::async(Work work)
{
    {
        std::lock_guard lock(mutex_);
        if (!open_) {
            waiting_.push_back(std::move(work));
            return;
        }
    }
    GlibMainQueue::async(std::move(work));
}

void WindowMainQueue::asyncAfter(std::chrono::milliseconds delay, Work work)
{
    {
        std::lock_guard lock(mutex_);
        if (!open_) {
            waiting_.push_back([delay, work = std::move(work)]() mutable { runOnMainContextAfter(delay, std::move(work)); });
            return;
        }
    }
    GlibMainQueue::asyncAfter(delay, std::move(work));
}

void WindowMainQueue::open()
{
    std::vector<Work> waiting;
    {
        std::lock_guard lock(mutex_);
        if (open_)
            return;
        open_ = true;
        waiting.swap(waiting_);
    }
    for (auto& work : waiting)
        GlibMainQueue::async(std::move(work));
}

}  // namespace vorn
