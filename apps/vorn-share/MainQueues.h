#pragma once

#include "share/session/MainQueue.h"

#include <mutex>
#include <vector>

namespace vorn {

// The main queue on the GLib main context, which the GTK sheet and the terminal run on.
class GlibMainQueue : public MainQueue {
public:
    void async(Work work) override;
    void asyncAfter(std::chrono::milliseconds delay, Work work) override;
};

// The main queue of the terminal sheet. Delays exist so that a window stays up long enough
// for its message to be read before it closes itself; a terminal keeps the printed message,
// so delayed work runs in the next turn, in order with the rest, without the wait.
class TerminalMainQueue final : public GlibMainQueue {
public:
    void asyncAfter(std::chrono::milliseconds delay, Work work) override;
};

// The window's main queue. Work handed to it before the window's first frame is drawn waits
// for that frame: the share (loading the HTTP library, reading the item) would otherwise take
// the processor from the toolkit and the compositor while they put the window up, which on
// Wayland delays the first frame by tens of milliseconds.
class WindowMainQueue final : public GlibMainQueue {
public:
    void async(Work work) override;
    void asyncAfter(std::chrono::milliseconds delay, Work work) override;
    // Lets the waiting work run, in the order it came, and later work at once. Again: nothing.
    void open();

private:
    std::mutex mutex_;
    bool open_ = false;
    std::vector<Work> waiting_;
};

}  // namespace vorn
