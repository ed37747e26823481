#pragma once

#include <functional>
#include <string>

namespace vorn {

// The views the share controller drives: a spinner above a status line, and under a
// failure an OK button. A GTK window in the product, the terminal without a display,
// a recording sheet in tests. Every call comes on the main thread.
class Sheet {
public:
    virtual ~Sheet() = default;

    // Builds the root view with the spinner (not animating) above an empty status line.
    virtual void build() = 0;

    virtual void startSpinner() = 0;
    virtual void stopSpinner() = 0;
    virtual void hideSpinner() = 0;

    // Replaces the whole text of the status line.
    virtual void setStatusText(const std::string& text) = 0;

    // Adds the button under the status line; pressing it calls `action` on the main thread.
    virtual void addButton(const std::string& title, std::function<void()> action) = 0;
};

}  // namespace vorn
