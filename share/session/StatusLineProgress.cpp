#include "share/session/StatusLineProgress.h"

#include "share/core/Messages.h"

namespace vorn {

std::string sendingProgressText(int percent, const NumberText& numbers)
{
    return localizedFormat("share.sending_progress", numbers.percent(percent));
}

StatusLineProgress::StatusLineProgress(std::shared_ptr<Sheet> sheet)
    : sheet_(std::move(sheet))
{
}

void StatusLineProgress::show(const TransferProgress& progress)
{
    auto percent = percentSent(progress);
    if (!percent)
        return;
    auto text = sendingProgressText(*percent, numbers_);
    if (text == shown_)
        return;
    shown_ = text;
    sheet_->setStatusText(text);
}

}  // namespace vorn
