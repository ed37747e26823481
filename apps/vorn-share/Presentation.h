#pragma once

#include "apps/vorn-share/ShareTool.h"
#include "share/session/MainQueue.h"
#include "share/session/ProgressView.h"
#include "share/session/ShareSession.h"
#include "share/session/Sheet.h"

#include <functional>
#include <memory>
#include <string>

namespace vorn {

// Where the share is shown, a window or the terminal: its main queue and sheet, the meter
// that shows a long upload, how the run goes and how it ends. The rest of the run never asks
// which one it has.
class Presentation {
public:
    virtual ~Presentation() = default;

    virtual std::shared_ptr<MainQueue> mainQueue() const = 0;
    virtual std::shared_ptr<Sheet> sheet() const = 0;
    // The meter for a long upload, where somebody watches it; nothing otherwise.
    virtual std::shared_ptr<ProgressView> progressView() const = 0;
    // Hands what the user does to the view, besides its button, to the session.
    virtual void attach(ShareSession& session) = 0;
    // Shows the sheet, starts the session and runs until end() was called.
    virtual void run(ShareSession& session) = 0;
    // The share has ended: the view goes, and run() returns.
    virtual void end(const ShareEnding& ending) = 0;
};

// The terminal: messages on standard output and error, a meter when standard error is a
// terminal.
std::unique_ptr<Presentation> makeTerminalPresentation();

// A window of the toolkit, whose display is open, with the user's desktop settings applied.
std::unique_ptr<Presentation> makeWindowPresentation(const WindowToolkit& toolkit);

}  // namespace vorn
