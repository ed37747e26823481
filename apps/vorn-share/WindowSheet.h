#pragma once

#include "platform/ui/GtkSheet.h"
#include "share/session/Sheet.h"

#include <memory>

namespace vorn {

// The GTK window as the share's sheet.
class WindowSheet final : public Sheet {
public:
    explicit WindowSheet(std::shared_ptr<GtkSheet> window)
        : window_(std::move(window))
    {
    }

    void build() override { window_->build(); }
    void startSpinner() override { window_->startSpinner(); }
    void stopSpinner() override { window_->stopSpinner(); }
    void hideSpinner() override { window_->hideSpinner(); }
    void setStatusText(const std::string& text) override { window_->setStatusText(text); }
    void addButton(const std::string& title, std::function<void()> action) override
    {
        window_->addButton(title, std::move(action));
    }

private:
    std::shared_ptr<GtkSheet> window_;
};

}  // namespace vorn
