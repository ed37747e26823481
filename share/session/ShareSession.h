#pragma once

#include "platform/http/HttpTransfer.h"
#include "share/core/ShareOutcome.h"
#include "share/session/MainQueue.h"
#include "share/session/ProgressView.h"
#include "share/session/Sheet.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vorn {

// The share itself: everything that reads the shared items and talks to the service. It runs
// on a worker thread, never the main thread, and tells `uploadProgress` (empty when nobody
// watches) how far an upload has come.
using ShareWork = std::function<ShareOutcome(const UploadObserver& uploadProgress)>;

// How a share ended: sent, or not, with the failure the user was shown.
struct ShareEnding {
    bool sent = false;
    std::string failure;
};

// Runs one share in front of the user: shows the sheet, runs the share's work away from the
// main thread, shows the outcome, and ends: a success 1.1 s after it is shown, a failure when
// the user presses OK. All of its own work runs on the main thread.
class ShareSession : public std::enable_shared_from_this<ShareSession> {
public:
    static constexpr std::chrono::milliseconds kCompletionDelay {1100};

    // `onEnd` is called once, on the main thread, when the share has ended.
    static std::shared_ptr<ShareSession> create(std::shared_ptr<Sheet> sheet, std::shared_ptr<MainQueue> mainQueue,
                                                ShareWork work, std::function<void(const ShareEnding&)> onEnd);

    // Where a long upload shows how far it has come; without one, nothing is shown. Set
    // before start().
    void setProgressView(std::shared_ptr<ProgressView> view) { progressView_ = std::move(view); }

    // Builds the sheet with the sending text and the spinner; the work starts in a later turn.
    void start();
    // Action of the OK button under a failure.
    void dismissFailure();
    // The window manager's close (title bar, Alt+F4): under a failure it does what OK does;
    // while a success is shown it ends the share at once; while sending it does nothing, since
    // the sheet offers no control then.
    void closeRequested();
    // The sheet is gone for good: a failure shown or still to come ends the share as OK
    // would, a success ends it without the pause, and a share under way finishes first.
    void viewDestroyed();

    const std::string& failureMessage() const { return failureMessage_; }

private:
    ShareSession(std::shared_ptr<Sheet> sheet, std::shared_ptr<MainQueue> mainQueue, ShareWork work,
                 std::function<void(const ShareEnding&)> onEnd);

    void runWork();
    void showOutcome(const ShareOutcome& outcome);
    void showFailure(const std::string& message);
    void end(ShareEnding ending);
    UploadObserver uploadObserver();

    const std::shared_ptr<Sheet> sheet_;
    const std::shared_ptr<MainQueue> mainQueue_;
    const ShareWork work_;
    const std::function<void(const ShareEnding&)> onEnd_;
    std::shared_ptr<ProgressView> progressView_;
    std::string failureMessage_;
    enum class Phase { sending, succeeded, failed, ended };
    Phase phase_ = Phase::sending;
    bool viewGone_ = false;
};

}  // namespace vorn
