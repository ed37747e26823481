#pragma once

#include "share/session/MainQueue.h"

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

}  // namespace vorn
