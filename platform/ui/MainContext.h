#pragma once

#include <chrono>
#include <functional>

typedef struct _GMainLoop GMainLoop;

namespace vorn {

// Work for the GLib main context, which the GTK window and the terminal run on. Both may be
// called from any thread; the work runs on the thread that runs the context, in later turns,
// in the order it falls due: both kinds share one priority.
void runOnMainContext(std::function<void()> work);
void runOnMainContextAfter(std::chrono::milliseconds delay, std::function<void()> work);

// The GLib main loop for a run without a window: run() returns once quit() was called.
class MainLoop {
public:
    MainLoop();
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    void run();
    void quit();

private:
    GMainLoop* loop_;
};

}  // namespace vorn
