#include "share/session/ShareViewController.h"

#include "share/session/JpegConverter.h"
#include "share/session/Messages.h"

#include <any>
#include <optional>
#include <thread>

namespace vorn {

namespace {

// The request's items, if every one of them is an extension item.
std::optional<std::vector<ExtensionItem>> extensionItems(const std::vector<std::any>& inputItems)
{
    std::vector<ExtensionItem> items;
    items.reserve(inputItems.size());
    for (const auto& element : inputItems) {
        const auto* item = std::any_cast<ExtensionItem>(&element);
        if (!item)
            return std::nullopt;
        items.push_back(*item);
    }
    return items;
}

}  // namespace

std::shared_ptr<ShareViewController> ShareViewController::create(std::shared_ptr<Sheet> sheet,
                                                                 std::shared_ptr<MainQueue> mainQueue, SenderFactory makeSender,
                                                                 ShareOperation share)
{
    return std::shared_ptr<ShareViewController>(
        new ShareViewController(std::move(sheet), std::move(mainQueue), std::move(makeSender), std::move(share)));
}

ShareViewController::ShareViewController(std::shared_ptr<Sheet> sheet, std::shared_ptr<MainQueue> mainQueue,
                                         SenderFactory makeSender, ShareOperation share)
    : sheet_(std::move(sheet))
    , mainQueue_(std::move(mainQueue))
    , makeSender_(std::move(makeSender))
    , share_(std::move(share))
{
}

void ShareViewController::loadView()
{
    sheet_->build();
}

void ShareViewController::viewDidLoad()
{
    sheet_->setStatusText(localizedString("share.sending"));
    sheet_->startSpinner();
    mainQueue_->async([self = shared_from_this()] { self->runShare(); });
}

void ShareViewController::runShare()
{
    auto made = makeSender_(&jpegFromImage);
    // Without a sender the request's items are not even looked at.
    if (auto* refusal = std::get_if<ShareOutcome>(&made)) {
        resumeWithOutcome(std::move(*refusal));
        return;
    }
    auto sender = std::get<std::shared_ptr<ShareSender>>(std::move(made));
    if (!sender) {
        resumeWithOutcome(ShareOutcome::failed(localizedString("share.signed_out")));
        return;
    }
    auto context = extensionContext();
    if (!context) {
        resumeWithOutcome(ShareOutcome::failed(localizedString("share.nothing_to_share")));
        return;
    }
    auto items = extensionItems(context->inputItems());
    if (!items) {
        resumeWithOutcome(ShareOutcome::failed(localizedString("share.nothing_to_share")));
        return;
    }
    if (progressView_)
        sender = sender->observingUploads(uploadObserver());
    // The worker hands every reference it holds to the work item it posts, so the
    // controller and the sender are released on the main thread, never on the worker.
    std::thread([self = shared_from_this(), sender = std::move(sender), items = std::move(*items)]() mutable {
        auto outcome = self->share_(*sender, items);
        auto queue = self->mainQueue_;
        queue->async([self = std::move(self), sender = std::move(sender), outcome = std::move(outcome)]() mutable {
            self->resumeWithOutcome(std::move(outcome));
            sender.reset();
        });
    }).detach();
}

void ShareViewController::resumeWithOutcome(ShareOutcome outcome)
{
    // Even though this already runs on the main thread, the outcome is shown in a later
    // turn, after the rest of this session body has finished.
    mainQueue_->async(
        [self = shared_from_this(), outcome = std::move(outcome)] { self->showOutcome(outcome.message, outcome.success); });
}

// Told on the worker, from inside the transfer, as often as the transfer reports. Only the
// reports the view wants travel to the main thread; the progress posted before the outcome
// is shown before it, as the main queue keeps their order.
UploadObserver ShareViewController::uploadObserver()
{
    auto throttle = std::make_shared<ProgressThrottle>(progressView_->interval());
    return [weakSelf = weak_from_this(), queue = mainQueue_, throttle](const TransferProgress& progress) {
        if (!throttle->admit(progress))
            return;
        queue->async([weakSelf, progress] {
            if (auto self = weakSelf.lock())
                self->progressView_->show(progress);
        });
    };
}

void ShareViewController::showOutcome(const std::string& message, bool success)
{
    if (progressView_)
        progressView_->clear();
    sheet_->stopSpinner();
    sheet_->hideSpinner();
    sheet_->setStatusText(message);
    phase_ = success ? Phase::succeeded : Phase::failed;
    if (!success) {
        showFailure(message);
        if (viewGone_)
            dismissFailure();
        return;
    }
    if (viewGone_) {
        closeRequested();
        return;
    }
    mainQueue_->asyncAfter(kCompletionDelay, [self = shared_from_this()] {
        if (self->completedEarly_)
            return;
        if (auto context = self->extensionContext())
            context->completeRequestReturningItems();
    });
}

void ShareViewController::showFailure(const std::string& message)
{
    failureMessage_ = message;
    // The button must not keep the controller alive: the controller owns the sheet.
    sheet_->addButton(localizedString("common.ok"), [weakSelf = weak_from_this()] {
        if (auto self = weakSelf.lock())
            self->dismissFailure();
    });
}

void ShareViewController::closeRequested()
{
    switch (phase_) {
    case Phase::sending:
        return;
    case Phase::failed:
        dismissFailure();
        return;
    case Phase::succeeded:
        if (completedEarly_)
            return;
        // The pending completion then does nothing.
        completedEarly_ = true;
        if (auto context = extensionContext())
            context->completeRequestReturningItems();
        return;
    }
}

void ShareViewController::viewDestroyed()
{
    viewGone_ = true;
    closeRequested();
}

void ShareViewController::dismissFailure()
{
    auto context = extensionContext();
    if (!context)
        return;
    context->cancelRequestWithError(RequestError {kErrorDomain, kErrorCode, failureMessage_});
}

}  // namespace vorn
