#pragma once

#include "share/session/Sheet.h"
#include <functional>

#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

// Records what the controller asks of its sheet, and presses the button on request.
class RecordingSheet final : public Sheet {
public:
    void build(const std::vector<SheetItem>& shownItems) override
    {
        log.push_back("build");
        items = shownItems;
    }
    void startSpinner() override
    {
        log.push_back("startSpinner");
        spinning = true;
    }
    void stopSpinner() override
    {
        log.push_back("stopSpinner");
        spinning = false;
    }
    void hideSpinner() override
    {
        log.push_back("hideSpinner");
        spinnerHidden = true;
    }
    void setStatusText(const std::string& text) override
    {
        log.push_back("text: " + text);
        statusText = text;
    }
    void setItemState(std::size_t item, ItemState state, const std::string& text) override
    {
        static constexpr const char* kStates[] = {"waiting", "sending", "sent", "failed"};
        log.push_back("item " + std::to_string(item) + " " + kStates[static_cast<int>(state)] + ": " + text);
    }
    void setUploadProgress(std::optional<double> fraction, const std::string& detail) override
    {
        progress = fraction;
        progressDetail = detail;
    }
    void setCancelButton(const std::string& title, std::function<void()> action) override
    {
        log.push_back(action ? "cancel button: " + title : "no cancel button");
        cancelAction = std::move(action);
    }
    void addButton(const std::string& title, std::function<void()> action) override
    {
        log.push_back("button: " + title);
        buttonTitle = title;
        buttonAction = std::move(action);
    }

    void pressButton() { buttonAction(); }

    void pressCancel()
    {
        auto action = cancelAction;  // pressing it takes it away
        action();
    }

    std::vector<std::string> log;
    std::vector<SheetItem> items;
    std::optional<double> progress;
    std::string progressDetail;
    std::function<void()> cancelAction;
    bool spinning = false;
    bool spinnerHidden = false;
    std::string statusText;
    std::optional<std::string> buttonTitle;
    std::function<void()> buttonAction;
};

}  // namespace vorn::test
