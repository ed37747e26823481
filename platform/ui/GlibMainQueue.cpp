#include "platform/ui/GlibMainQueue.h"

#include <glib.h>

namespace vorn {

namespace {

gboolean runOnce(gpointer data)
{
    (*static_cast<MainQueue::Work*>(data))();
    return G_SOURCE_REMOVE;
}

void destroyWork(gpointer data)
{
    delete static_cast<MainQueue::Work*>(data);
}

}  // namespace

// Both kinds of work share one priority so that they run in the order they fall due.
void GlibMainQueue::async(Work work)
{
    g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new Work(std::move(work)), destroyWork);
}

void GlibMainQueue::asyncAfter(std::chrono::milliseconds delay, Work work)
{
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), runOnce, new Work(std::move(work)), destroyWork);
}

void TerminalMainQueue::asyncAfter(std::chrono::milliseconds, Work work)
{
    async(std::move(work));
}

MainLoop::MainLoop()
    : loop_(g_main_loop_new(nullptr, FALSE))
{
}

MainLoop::~MainLoop()
{
    g_main_loop_unref(loop_);
}

void MainLoop::run()
{
    g_main_loop_run(loop_);
}

void MainLoop::quit()
{
    g_main_loop_quit(loop_);
}

}  // namespace vorn
