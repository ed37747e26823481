#include "apps/vorn-share/Presentation.h"

#include "apps/vorn-share/MainQueues.h"
#include "platform/ui/MainContext.h"
#include "share/session/StatusLineProgress.h"
#include "share/session/TerminalMeter.h"
#include "share/session/TerminalSheet.h"

#include <unistd.h>

#include <chrono>
#include <iostream>

namespace vorn {

namespace {

// How long the share waits for the window's first frame at most.
constexpr std::chrono::milliseconds kFirstFrameWait {250};

class TerminalPresentation final : public Presentation {
public:
    std::shared_ptr<MainQueue> mainQueue() const override { return queue_; }
    std::shared_ptr<Sheet> sheet() const override { return sheet_; }

    std::shared_ptr<ProgressView> progressView() const override
    {
        // Never into a script's pipe or a log.
        if (!::isatty(STDERR_FILENO))
            return nullptr;
        return std::make_shared<TerminalMeter>(std::cerr, STDERR_FILENO);
    }

    // A terminal has nothing to close.
    void attach(ShareSession&) override { }

    void run(ShareSession& session) override
    {
        session.start();
        loop_.run();
    }

    // The terminal sheet has shown the outcome already.
    void end(const ShareEnding&) override { loop_.quit(); }

private:
    // A terminal keeps the printed message, so it needs no pause before the request ends.
    std::shared_ptr<MainQueue> queue_ = std::make_shared<TerminalMainQueue>();
    std::shared_ptr<Sheet> sheet_ = std::make_shared<TerminalSheet>(std::cout, std::cerr, queue_);
    MainLoop loop_;
};

class WindowPresentation final : public Presentation {
public:
    explicit WindowPresentation(const WindowToolkit& toolkit)
        : toolkit_(toolkit)
    {
        window_ = toolkit_.makeWindow();
    }

    std::shared_ptr<MainQueue> mainQueue() const override { return queue_; }
    std::shared_ptr<Sheet> sheet() const override { return window_.sheet; }
    std::shared_ptr<ProgressView> progressView() const override { return std::make_shared<StatusLineProgress>(window_.sheet); }

    void attach(ShareSession& session) override
    {
        window_.onClose([&session] { session.closeRequested(); },
                        [this, &session] {
                            destroyed_ = true;
                            session.viewDestroyed();
                        });
    }

    void run(ShareSession& session) override
    {
        toolkit_.run([this, &session] {
            // The share starts once the first frame is up; a window that shows no frame in
            // time (a compositor that never configures it) doesn't hold it back for longer.
            auto queue = queue_;
            window_.onFirstFrame([queue] { queue->open(); });
            session.start();
            window_.present();
            runOnMainContextAfter(kFirstFrameWait, [queue] { queue->open(); });
        });
    }

    void end(const ShareEnding& ending) override
    {
        // A window's failure goes to standard error with it, and so does a success that no
        // window could show.
        if (!ending.sent)
            std::cerr << ending.failure << '\n';
        else if (destroyed_)
            std::cerr << window_.shownText() << '\n';
        window_.close();
        toolkit_.quit();
    }

private:
    const WindowToolkit& toolkit_;
    std::shared_ptr<WindowMainQueue> queue_ = std::make_shared<WindowMainQueue>();
    WindowToolkit::Window window_;
    bool destroyed_ = false;
};

}  // namespace

std::unique_ptr<Presentation> makeTerminalPresentation()
{
    return std::make_unique<TerminalPresentation>();
}

std::unique_ptr<Presentation> makeWindowPresentation(const WindowToolkit& toolkit)
{
    return std::make_unique<WindowPresentation>(toolkit);
}

}  // namespace vorn
