#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// One item of the share as the sheet lists it: what the sheet calls it, the MIME type whose
// icon stands for it, and the name the user gave it (the path, the address, "--text"), which
// the terminal prints.
struct SheetItem {
    std::string name;
    std::string mimeType;
    std::string label;
};

// Where an item of the share is.
enum class ItemState { waiting, sending, sent, failed };

// The views the share controller drives: a spinner above a status line, the items, and a
// button: Cancel while sending, OK under a failure. A GTK window in the product, the terminal
// without a display, a recording sheet in tests. Every call comes on the main thread.
class Sheet {
public:
    virtual ~Sheet() = default;

    // Builds the root view with the spinner (not animating) above an empty status line, and
    // the items, all waiting.
    virtual void build(const std::vector<SheetItem>& items) = 0;

    virtual void startSpinner() = 0;
    virtual void stopSpinner() = 0;
    virtual void hideSpinner() = 0;

    // Replaces the whole text of the status line.
    virtual void setStatusText(const std::string& text) = 0;

    // An item's state, with what the user is told of it (a failure's reason) when it ended.
    virtual void setItemState(std::size_t item, ItemState state, const std::string& text) = 0;

    // How far the upload of the item being sent has come: the part sent, and the sizes and
    // time left in words. Without a part sent, nothing of it is shown.
    virtual void setUploadProgress(std::optional<double> fraction, const std::string& detail) = 0;

    // Cancel while sending: pressing it calls `action` on the main thread. Taken away by
    // addButton(), or by calling it with an empty action.
    virtual void setCancelButton(const std::string& title, std::function<void()> action) = 0;

    // Adds the button under the status line; pressing it calls `action` on the main thread.
    virtual void addButton(const std::string& title, std::function<void()> action) = 0;
};

}  // namespace vorn
