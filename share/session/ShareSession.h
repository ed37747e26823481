#pragma once

#include "platform/http/HttpTransfer.h"
#include "share/core/ShareOutcome.h"
#include "share/session/MainQueue.h"
#include "share/session/ProgressView.h"
#include "share/session/Sheet.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vorn {

// What the share's work is given to tell how it goes, and to learn that it must stop. The
// work calls these on its worker thread; each may be empty.
struct ShareReports {
    // How far an upload has come.
    UploadObserver uploadProgress;
    std::function<void(std::size_t item)> itemStarted;
    std::function<void(std::size_t item, const ShareOutcome& outcome)> itemEnded;
    // Requested once the user cancels: the work sends nothing more and returns soon.
    std::stop_token stop;
};

// The share itself: everything that reads the shared items and talks to the service. It runs
// on a worker thread, never the main thread, and returns the outcome of the whole share.
using ShareWork = std::function<ShareOutcome(const ShareReports& reports)>;

// How a share ended: sent, or not, with the failure the user was shown; cancelled when the
// user stopped it.
struct ShareEnding {
    bool sent = false;
    std::string failure;
    bool cancelled = false;
};

// Runs one share of one or more items in front of the user: shows the sheet, runs the share's
// work away from the main thread with each item's state shown as it goes, shows the outcome,
// and ends: a success 1.1 s after it is shown, a failure when the user presses OK, a cancelled
// share as soon as its work has stopped. All of its own work runs on the main thread.
class ShareSession : public std::enable_shared_from_this<ShareSession> {
public:
    static constexpr std::chrono::milliseconds kCompletionDelay {1100};

    // `onEnd` is called once, on the main thread, when the share has ended.
    static std::shared_ptr<ShareSession> create(std::shared_ptr<Sheet> sheet, std::shared_ptr<MainQueue> mainQueue,
                                                ShareWork work, std::function<void(const ShareEnding&)> onEnd);

    // The items the sheet lists, in the order the work sends them. Set before start().
    void setItems(std::vector<SheetItem> items) { items_ = std::move(items); }
    // Where a long upload shows how far it has come; without one, nothing is shown. Set
    // before start().
    void setProgressView(std::shared_ptr<ProgressView> view) { progressView_ = std::move(view); }

    // Builds the sheet with the sending text, the spinner and Cancel; the work starts in a
    // later turn.
    void start();
    // Makes start() show `message` as the failure of a share that can't begin (a command
    // line that can't be used) instead of running the work; it waits for OK like any failure.
    void failBeforeStart(std::string message) { failureBeforeStart_ = std::move(message); }
    // Cancel, Escape while sending: the work is told to stop, and the share ends cancelled
    // once it has. Nothing once the work is done.
    void cancel();
    // Action of the OK button under a failure.
    void dismissFailure();
    // The window manager's close (title bar, Alt+F4): while sending it cancels; under a
    // failure it does what OK does; while a success is shown it ends the share at once.
    void closeRequested();
    // The sheet is gone for good: a share under way is cancelled, a failure ends the share as
    // OK would, a success ends it without the pause.
    void viewDestroyed();

    const std::string& failureMessage() const { return failureMessage_; }

private:
    ShareSession(std::shared_ptr<Sheet> sheet, std::shared_ptr<MainQueue> mainQueue, ShareWork work,
                 std::function<void(const ShareEnding&)> onEnd);

    void runWork();
    ShareReports reports();
    void itemStarted(std::size_t item);
    void itemEnded(std::size_t item, const ShareOutcome& outcome);
    void showOutcome(const ShareOutcome& outcome);
    void showFailure(const std::string& message);
    void end(ShareEnding ending);
    UploadObserver uploadObserver();

    const std::shared_ptr<Sheet> sheet_;
    const std::shared_ptr<MainQueue> mainQueue_;
    const ShareWork work_;
    const std::function<void(const ShareEnding&)> onEnd_;
    std::vector<SheetItem> items_;
    std::shared_ptr<ProgressView> progressView_;
    std::string failureMessage_;
    std::optional<std::string> failureBeforeStart_;
    std::stop_source stop_;
    // Items end in their order: those before this one have.
    std::size_t itemsEnded_ = 0;
    enum class Phase { sending, succeeded, failed, ended };
    Phase phase_ = Phase::sending;
    bool viewGone_ = false;
};

}  // namespace vorn
