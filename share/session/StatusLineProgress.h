#pragma once

#include "platform/i18n/NumberText.h"
#include "share/session/ProgressView.h"
#include "share/session/Sheet.h"
#include "share/session/UploadEstimate.h"

#include <memory>
#include <string>

namespace vorn {

// The progress in the sheet: its status line shows the sending text followed by the
// percentage in the locale's way of writing it ("Sharing… 42%"), and its progress bar the part
// sent, with the sizes and the time left ("10.5 MiB of 25.0 MiB, 0:12 left"); at most five times
// a second. The spinner keeps turning; once the upload is over, the bar goes and the status line
// shows the sending text again, or the outcome's text replaces it.
class StatusLineProgress final : public ProgressView {
public:
    explicit StatusLineProgress(std::shared_ptr<Sheet> sheet);

    std::chrono::milliseconds interval() const override { return std::chrono::milliseconds(200); }
    void show(const TransferProgress& progress) override;
    void clear() override;

private:
    const std::shared_ptr<Sheet> sheet_;
    NumberText numbers_;
    UploadRate rate_;
    std::string shown_;
};

// The sending text with the percentage, as the status line shows it.
std::string sendingProgressText(int percent, const NumberText& numbers);

// The words under the progress bar: sent and total size, and the time left when it is known.
std::string progressDetailText(const TransferProgress& progress, std::optional<double> secondsLeft, const NumberText& numbers);

}  // namespace vorn
