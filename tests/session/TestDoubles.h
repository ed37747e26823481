#pragma once

#include "share/intake/ExtensionRequest.h"
#include "share/session/Sheet.h"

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

// A request that counts how often its items were read and records how it ended.
class RecordingContext final : public ExtensionContext {
public:
    explicit RecordingContext(std::vector<std::any> items)
        : items_(std::move(items))
    {
    }

    std::vector<std::any> inputItems() const override
    {
        ++itemReads;
        return items_;
    }
    void completeRequestReturningItems() override { ++completions; }
    void cancelRequestWithError(const RequestError& error) override { cancellations.push_back(error); }

    mutable int itemReads = 0;
    int completions = 0;
    std::vector<RequestError> cancellations;

private:
    std::vector<std::any> items_;
};

}  // namespace vorn::test
