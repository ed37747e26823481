#pragma once

#include "share/session/MainQueue.h"

typedef struct _GMainLoop GMainLoop;

namespace vorn {

// The main queue on the GLib main context, which the GTK sheet and the terminal run on.
class GlibMainQueue final : public MainQueue {
public:
    void async(Work work) override;
    void asyncAfter(std::chrono::milliseconds delay, Work work) override;
};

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
