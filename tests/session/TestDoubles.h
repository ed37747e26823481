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
    void build() override { log.push_back("build"); }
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
    void addButton(const std::string& title, std::function<void()> action) override
    {
        log.push_back("button: " + title);
        buttonTitle = title;
        buttonAction = std::move(action);
    }

    void pressButton() { buttonAction(); }

    std::vector<std::string> log;
    bool spinning = false;
    bool spinnerHidden = false;
    std::string statusText;
    std::optional<std::string> buttonTitle;
    std::function<void()> buttonAction;
};

}  // namespace vorn::test
