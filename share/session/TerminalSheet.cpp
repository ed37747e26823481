#include "share/session/TerminalSheet.h"

namespace vorn {

TerminalSheet::TerminalSheet(std::ostream& out, std::ostream& err, std::shared_ptr<MainQueue> mainQueue)
    : out_(out)
    , err_(err)
    , mainQueue_(std::move(mainQueue))
{
}

void TerminalSheet::setStatusText(const std::string& text)
{
    if (!stopped_) {
        err_ << text << std::endl;
        return;
    }
    // Text set once the spinner has stopped is the outcome. Whether it failed is known
    // only when the same turn adds (or does not add) the OK button, so wait for it.
    outcome_ = text;
    mainQueue_->async([weakSelf = weak_from_this()] {
        if (auto self = weakSelf.lock())
            self->printOutcomeUnlessFailed();
    });
}

void TerminalSheet::addButton(const std::string&, std::function<void()> action)
{
    failed_ = true;
    err_ << outcome_ << std::endl;
    mainQueue_->async(std::move(action));
}

void TerminalSheet::printOutcomeUnlessFailed()
{
    if (!failed_)
        out_ << outcome_ << std::endl;
}

}  // namespace vorn
