#pragma once

#include "share/session/MainQueue.h"
#include "share/session/Sheet.h"

#include <memory>
#include <ostream>
#include <string>

namespace vorn {

// The sheet without a display: the sending text goes to `err`, a success's message to
// `out` and a failure's message to `err`. A failure's OK button is pressed at once, so
// a run never waits for a key.
class TerminalSheet final : public Sheet, public std::enable_shared_from_this<TerminalSheet> {
public:
    TerminalSheet(std::ostream& out, std::ostream& err, std::shared_ptr<MainQueue> mainQueue);

    void build() override { }
    void startSpinner() override { }
    void stopSpinner() override { stopped_ = true; }
    void hideSpinner() override { }
    void setStatusText(const std::string& text) override;
    void addButton(const std::string& title, std::function<void()> action) override;

private:
    void printOutcomeUnlessFailed();

    std::ostream& out_;
    std::ostream& err_;
    const std::shared_ptr<MainQueue> mainQueue_;
    bool stopped_ = false;
    bool failed_ = false;
    std::string outcome_;
};

}  // namespace vorn
