#pragma once

#include "share/session/MainQueue.h"
#include "share/session/Sheet.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace vorn {

// The sheet without a display: the sending text goes to `err`, a success's message to
// `out` and a failure's message to `err`. A failure's OK button is pressed at once, so
// a run never waits for a key. A share of several items prints a line for each instead, as
// it ends, naming it: to `out` when it was sent, to `err` when not.
class TerminalSheet final : public Sheet, public std::enable_shared_from_this<TerminalSheet> {
public:
    TerminalSheet(std::ostream& out, std::ostream& err, std::shared_ptr<MainQueue> mainQueue);

    void build(const std::vector<SheetItem>& items) override { items_ = items; }
    void startSpinner() override { }
    void stopSpinner() override { stopped_ = true; }
    void hideSpinner() override { }
    void setStatusText(const std::string& text) override;
    void setItemState(std::size_t item, ItemState state, const std::string& text) override;
    // The meter beside the sheet shows an upload; a terminal offers no Cancel but Ctrl-C.
    void setUploadProgress(std::optional<double>, const std::string&) override { }
    void setCancelButton(const std::string&, std::function<void()>) override { }
    void addButton(const std::string& title, std::function<void()> action) override;

private:
    void printOutcomeUnlessFailed();

    std::ostream& out_;
    std::ostream& err_;
    const std::shared_ptr<MainQueue> mainQueue_;
    std::vector<SheetItem> items_;
    bool itemsPrinted_ = false;
    bool stopped_ = false;
    bool failed_ = false;
    std::string outcome_;
};

}  // namespace vorn
