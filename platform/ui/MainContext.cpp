#include "platform/ui/MainContext.h"

#include <glib.h>

namespace vorn {

namespace {

using Work = std::function<void()>;

gboolean runOnce(gpointer data)
{
    (*static_cast<Work*>(data))();
    return G_SOURCE_REMOVE;
}

void destroyWork(gpointer data)
{
    delete static_cast<Work*>(data);
}

}  // namespace

void runOnMainContext(std::function<void()> work)
{
    g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new Work(std::move(work)), destroyWork);
}

void runOnMainContextAfter(std::chrono::milliseconds delay, std::function<void()> work)
{
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), runOnce, new Work(std::move(work)), destroyWork);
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
