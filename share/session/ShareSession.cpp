#include "share/session/ShareSession.h"

#include "share/core/Messages.h"

#include <thread>

namespace vorn {

std::shared_ptr<ShareSession> ShareSession::create(std::shared_ptr<Sheet> sheet, std::shared_ptr<MainQueue> mainQueue,
                                                   ShareWork work, std::function<void(const ShareEnding&)> onEnd)
{
    return std::shared_ptr<ShareSession>(
        new ShareSession(std::move(sheet), std::move(mainQueue), std::move(work), std::move(onEnd)));
}

ShareSession::ShareSession(std::shared_ptr<Sheet> sheet, std::shared_ptr<MainQueue> mainQueue, ShareWork work,
                           std::function<void(const ShareEnding&)> onEnd)
    : sheet_(std::move(sheet))
    , mainQueue_(std::move(mainQueue))
    , work_(std::move(work))
    , onEnd_(std::move(onEnd))
{
}

void ShareSession::start()
{
    sheet_->build(items_);
    if (failureBeforeStart_) {
        sheet_->hideSpinner();
        sheet_->setStatusText(*failureBeforeStart_);
        phase_ = Phase::failed;
        showFailure(*failureBeforeStart_);
        return;
    }
    for (std::size_t item = 0; item < items_.size(); ++item)
        sheet_->setItemState(item, ItemState::waiting, localizedString("share.item_waiting"));
    sheet_->setStatusText(localizedString("share.sending"));
    sheet_->startSpinner();
    // The button must not keep the session alive: the session owns the sheet.
    sheet_->setCancelButton(localizedString("share.cancel"), [weakSelf = weak_from_this()] {
        if (auto self = weakSelf.lock())
            self->cancel();
    });
    mainQueue_->async([self = shared_from_this()] { self->runWork(); });
}

void ShareSession::runWork()
{
    // The worker hands the reference it holds to the work item it posts, so the session is
    // released on the main thread, never on the worker. The outcome is shown in a later turn
    // still, after the rest of that turn has run.
    std::thread([self = shared_from_this(), reports = reports()]() mutable {
        auto outcome = self->work_(reports);
        reports = {};
        auto queue = self->mainQueue_;
        queue->async([self = std::move(self), outcome = std::move(outcome)]() mutable {
            auto queue = self->mainQueue_;
            queue->async([self = std::move(self), outcome = std::move(outcome)] { self->showOutcome(outcome); });
        });
    }).detach();
}

// What the work tells from its worker travels to the main thread in the order it was told,
// and before the outcome, as the main queue keeps their order.
ShareReports ShareSession::reports()
{
    ShareReports reports;
    if (progressView_)
        reports.uploadProgress = uploadObserver();
    reports.itemStarted = [weakSelf = weak_from_this(), queue = mainQueue_](std::size_t item) {
        queue->async([weakSelf, item] {
            if (auto self = weakSelf.lock())
                self->itemStarted(item);
        });
    };
    reports.itemEnded = [weakSelf = weak_from_this(), queue = mainQueue_](std::size_t item, const ShareOutcome& outcome) {
        queue->async([weakSelf, item, outcome] {
            if (auto self = weakSelf.lock())
                self->itemEnded(item, outcome);
        });
    };
    reports.stop = stop_.get_token();
    return reports;
}

// Told on the worker, from inside the transfer, as often as the transfer reports. Only the
// reports the view wants travel to the main thread.
UploadObserver ShareSession::uploadObserver()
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

void ShareSession::itemStarted(std::size_t item)
{
    if (item < items_.size())
        sheet_->setItemState(item, ItemState::sending, localizedString("share.sending"));
}

void ShareSession::itemEnded(std::size_t item, const ShareOutcome& outcome)
{
    if (progressView_)
        progressView_->clear();
    if (item < items_.size())
        sheet_->setItemState(item, outcome.success ? ItemState::sent : ItemState::failed, outcome.message);
    itemsEnded_ = item + 1;
}

void ShareSession::cancel()
{
    if (phase_ != Phase::sending || stop_.stop_requested())
        return;
    stop_.request_stop();
    sheet_->setCancelButton({}, {});
}

void ShareSession::showOutcome(const ShareOutcome& outcome)
{
    if (progressView_)
        progressView_->clear();
    sheet_->stopSpinner();
    sheet_->hideSpinner();
    sheet_->setCancelButton({}, {});
    // A share stopped by the user ends as cancelled, unless it was through before it could stop.
    if (stop_.stop_requested() && !outcome.success) {
        auto cancelled = localizedString("share.cancelled");
        for (auto item = itemsEnded_; item < items_.size(); ++item)
            sheet_->setItemState(item, ItemState::failed, cancelled);
        sheet_->setStatusText(cancelled);
        end({false, cancelled, true});
        return;
    }
    sheet_->setStatusText(outcome.message);
    if (!outcome.success) {
        phase_ = Phase::failed;
        showFailure(outcome.message);
        if (viewGone_)
            dismissFailure();
        return;
    }
    phase_ = Phase::succeeded;
    if (viewGone_) {
        closeRequested();
        return;
    }
    mainQueue_->asyncAfter(kCompletionDelay, [self = shared_from_this()] {
        if (self->phase_ == Phase::succeeded)
            self->end({true, {}});
    });
}

void ShareSession::showFailure(const std::string& message)
{
    failureMessage_ = message;
    sheet_->addButton(localizedString("common.ok"), [weakSelf = weak_from_this()] {
        if (auto self = weakSelf.lock())
            self->dismissFailure();
    });
}

void ShareSession::closeRequested()
{
    switch (phase_) {
    case Phase::sending:
        cancel();
        return;
    case Phase::ended:
        return;
    case Phase::failed:
        dismissFailure();
        return;
    case Phase::succeeded:
        end({true, {}});
        return;
    }
}

void ShareSession::viewDestroyed()
{
    viewGone_ = true;
    closeRequested();
}

void ShareSession::dismissFailure()
{
    if (phase_ != Phase::failed)
        return;
    end({false, failureMessage_});
}

void ShareSession::end(ShareEnding ending)
{
    phase_ = Phase::ended;
    if (onEnd_)
        onEnd_(ending);
}

}  // namespace vorn
