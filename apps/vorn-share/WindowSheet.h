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

    void build(const std::vector<SheetItem>& items) override
    {
        std::vector<GtkSheet::Item> windowItems;
        for (const auto& item : items)
            windowItems.push_back({item.name, item.mimeType});
        window_->build(windowItems);
    }
    void startSpinner() override { window_->startSpinner(); }
    void stopSpinner() override { window_->stopSpinner(); }
    void hideSpinner() override { window_->hideSpinner(); }
    void setStatusText(const std::string& text) override { window_->setStatusText(text); }
    void setItemState(std::size_t item, ItemState state, const std::string& text) override
    {
        window_->setItemState(item, windowState(state), text);
    }
    void setUploadProgress(std::optional<double> fraction, const std::string& detail) override
    {
        window_->setUploadProgress(fraction, detail);
    }
    void setCancelButton(const std::string& title, std::function<void()> action) override
    {
        window_->setCancelButton(title, std::move(action));
    }
    void addButton(const std::string& title, std::function<void()> action) override
    {
        window_->addButton(title, std::move(action));
    }

private:
    static GtkSheet::ItemState windowState(ItemState state)
    {
        switch (state) {
        case ItemState::waiting:
            return GtkSheet::ItemState::waiting;
        case ItemState::sending:
            return GtkSheet::ItemState::sending;
        case ItemState::sent:
            return GtkSheet::ItemState::sent;
        case ItemState::failed:
            break;
        }
        return GtkSheet::ItemState::failed;
    }

    std::shared_ptr<GtkSheet> window_;
};

}  // namespace vorn
