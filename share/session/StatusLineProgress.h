#pragma once

#include "platform/i18n/NumberText.h"
#include "share/session/ProgressView.h"
#include "share/session/Sheet.h"

#include <memory>
#include <string>

namespace vorn {

// The progress in the sheet's status line: the sending text followed by the percentage in
// the locale's way of writing it ("Sharing… 42%"), at most five times a second. The spinner
// keeps turning; the outcome's text replaces this one.
class StatusLineProgress final : public ProgressView {
public:
    explicit StatusLineProgress(std::shared_ptr<Sheet> sheet);

    std::chrono::milliseconds interval() const override { return std::chrono::milliseconds(200); }
    void show(const TransferProgress& progress) override;
    void clear() override { }

private:
    const std::shared_ptr<Sheet> sheet_;
    NumberText numbers_;
    std::string shown_;
};

// The sending text with the percentage, as the status line shows it.
std::string sendingProgressText(int percent, const NumberText& numbers);

}  // namespace vorn
