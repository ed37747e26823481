#include "share/session/TerminalSheet.h"

#include "share/core/OutsideText.h"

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

void TerminalSheet::setItemState(std::size_t item, ItemState state, const std::string& text)
{
    if (items_.size() < 2 || item >= items_.size() || (state != ItemState::sent && state != ItemState::failed))
        return;
    itemsPrinted_ = true;
    (state == ItemState::sent ? out_ : err_) << displayableText(items_[item].label) << ": " << text << std::endl;
}

void TerminalSheet::addButton(const std::string&, std::function<void()> action)
{
    failed_ = true;
    // The items' own lines said it already.
    if (!itemsPrinted_)
        err_ << outcome_ << std::endl;
    mainQueue_->async(std::move(action));
}

void TerminalSheet::printOutcomeUnlessFailed()
{
    if (!failed_ && !itemsPrinted_)
        out_ << outcome_ << std::endl;
}

}  // namespace vorn
