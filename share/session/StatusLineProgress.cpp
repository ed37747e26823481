#include "share/session/StatusLineProgress.h"

#include "share/core/Messages.h"

#include <algorithm>

namespace vorn {

std::string sendingProgressText(int percent, const NumberText& numbers)
{
    return localizedFormat("share.sending_progress", numbers.percent(percent));
}

StatusLineProgress::StatusLineProgress(std::shared_ptr<Sheet> sheet)
    : sheet_(std::move(sheet))
{
}

std::string progressDetailText(const TransferProgress& progress, std::optional<double> secondsLeft, const NumberText& numbers)
{
    auto sent = byteText(progress.sent, numbers);
    auto total = byteText(progress.total, numbers);
    if (!secondsLeft)
        return localizedFormat("share.progress_sizes", {sent, total});
    return localizedFormat("share.progress_detail", {sent, total, durationText(*secondsLeft)});
}

void StatusLineProgress::show(const TransferProgress& progress)
{
    auto rate = rate_.add(progress);
    auto percent = percentSent(progress);
    if (!percent)
        return;
    double fraction = static_cast<double>(std::clamp(progress.sent, 0LL, progress.total)) / static_cast<double>(progress.total);
    sheet_->setUploadProgress(fraction, progressDetailText(progress, secondsLeft(progress, rate), numbers_));
    auto text = sendingProgressText(*percent, numbers_);
    if (text == shown_)
        return;
    shown_ = text;
    sheet_->setStatusText(text);
}

void StatusLineProgress::clear()
{
    sheet_->setUploadProgress(std::nullopt, {});
    if (shown_.empty())
        return;
    shown_.clear();
    sheet_->setStatusText(localizedString("share.sending"));
}

}  // namespace vorn
