#pragma once

#include "share/intake/ExtensionRequest.h"
#include "share/session/MainQueue.h"
#include "share/session/ProgressView.h"
#include "share/session/ShareSender.h"
#include "share/session/Sheet.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

// Builds the sender from the stored credentials, given the converter it keeps as
// `jpegData`; or the outcome that says why none can be built (a null sender: signed out).
using SenderFactory = std::function<SenderResult(JpegConverter)>;

// The share itself, run away from the main thread. `ShareSender::share` in the product.
using ShareOperation = std::function<ShareOutcome(const ShareSender&, const std::vector<ExtensionItem>&)>;

// Serves one share request: shows the sheet, sends what was shared through the sender
// built from the stored credentials, shows the outcome and ends the request. All of its
// work runs on the main thread; only the share operation runs on a worker thread.
class ShareViewController : public std::enable_shared_from_this<ShareViewController> {
public:
    static constexpr std::chrono::milliseconds kCompletionDelay {1100};
    static constexpr const char* kErrorDomain = "ai.quintrel.share";
    static constexpr int kErrorCode = 1;

    static std::shared_ptr<ShareViewController> create(std::shared_ptr<Sheet> sheet, std::shared_ptr<MainQueue> mainQueue,
                                                       SenderFactory makeSender, ShareOperation share = &ShareSender::share);

    // The request being served. The platform owns it; once it is gone, the steps that
    // would end it do nothing.
    void setExtensionContext(std::weak_ptr<ExtensionContext> context) { context_ = std::move(context); }
    std::shared_ptr<ExtensionContext> extensionContext() const { return context_.lock(); }

    // Where a long upload shows how far it has come; without one, nothing is shown. Set
    // before the view has loaded.
    void setProgressView(std::shared_ptr<ProgressView> view) { progressView_ = std::move(view); }

    void loadView();
    void viewDidLoad();
    // Action of the OK button under a failure.
    void dismissFailure();
    // The window manager's close (title bar, Alt+F4): under a failure it does what OK does;
    // while a success is shown it completes the request at once; while sending it does
    // nothing, since the sheet offers no control then.
    void closeRequested();
    // The sheet is gone for good: a failure shown or still to come ends the request as OK
    // would, a success completes it without the pause, and a share under way finishes first.
    void viewDestroyed();

    const std::string& failureMessage() const { return failureMessage_; }

private:
    ShareViewController(std::shared_ptr<Sheet> sheet, std::shared_ptr<MainQueue> mainQueue, SenderFactory makeSender,
                        ShareOperation share);

    void runShare();
    void resumeWithOutcome(ShareOutcome outcome);
    void showOutcome(const std::string& message, bool success);
    void showFailure(const std::string& message);
    UploadObserver uploadObserver();

    const std::shared_ptr<Sheet> sheet_;
    const std::shared_ptr<MainQueue> mainQueue_;
    const SenderFactory makeSender_;
    const ShareOperation share_;
    std::weak_ptr<ExtensionContext> context_;
    std::shared_ptr<ProgressView> progressView_;
    std::string failureMessage_;
    enum class Phase { sending, succeeded, failed };
    Phase phase_ = Phase::sending;
    bool viewGone_ = false;
    bool completedEarly_ = false;
};

}  // namespace vorn
