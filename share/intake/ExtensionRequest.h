#pragma once

#include "platform/jpeg/Jpeg.h"
#include "platform/url/Url.h"

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorn {

// Raw bytes: file contents, request and response bodies.
using Bytes = std::string;

// The forms in which an item provider hands over what it holds.
struct TextItem {
    std::string text;
};
struct DataItem {
    Bytes bytes;
};
struct OtherItem {
    std::string description;  // an object of no kind the share tool knows
};
using Item = std::variant<Url, DataItem, TextItem, ImageValue, OtherItem>;

// What a load delivers: an item, or the provider's error.
struct LoadResult {
    std::optional<Item> item;
    std::optional<std::string> error;

    static LoadResult of(Item item) { return {std::move(item), std::nullopt}; }
    static LoadResult failure(std::string error) { return {std::nullopt, std::move(error)}; }
};

// One attachment of a shared item. It answers which type identifiers it can load and
// loads one of them on a worker thread, calling the completion exactly once.
class ItemProvider {
public:
    using Loader = std::function<LoadResult(const std::string& typeIdentifier)>;
    using Completion = std::function<void(LoadResult)>;

    ItemProvider(std::vector<std::string> registeredTypes, Loader loader,
                 std::optional<std::string> suggestedName = std::nullopt);

    bool hasItemConformingToTypeIdentifier(const std::string& typeIdentifier) const;
    // Runs the loader on a worker thread; a type not registered completes with an error.
    void loadItemForTypeIdentifier(const std::string& typeIdentifier, Completion completion) const;
    const std::optional<std::string>& suggestedName() const { return suggestedName_; }

private:
    std::vector<std::string> types_;
    std::shared_ptr<const Loader> loader_;
    std::optional<std::string> suggestedName_;
};

// Loads `typeIdentifier` from the provider and waits for its completion.
LoadResult loadItem(const ItemProvider& provider, const std::string& typeIdentifier);

// Providers for what a user shares from the command line, a file manager or the clipboard.
std::shared_ptr<ItemProvider> makeFileProvider(const std::string& absolutePath);
std::shared_ptr<ItemProvider> makeTextProvider(std::string text);
std::shared_ptr<ItemProvider> makeWebLinkProvider(Url url);
std::shared_ptr<ItemProvider> makeImageProvider(ImageValue image);

struct ExtensionItem {
    std::optional<std::vector<std::shared_ptr<ItemProvider>>> attachments;
};

// The error a cancelled request carries.
struct RequestError {
    std::string domain;
    int code = 0;
    std::string localizedDescription;
};

// The share request being served.
class ExtensionContext {
public:
    virtual ~ExtensionContext() = default;
    // Expected to hold ExtensionItem values; anything else is a malformed request.
    virtual std::vector<std::any> inputItems() const = 0;
    virtual void completeRequestReturningItems() = 0;
    virtual void cancelRequestWithError(const RequestError& error) = 0;
};

// The request `vorn-share` builds from its arguments: it records how it ended and tells
// whoever waits for it.
class ShareRequest final : public ExtensionContext {
public:
    enum class State { open, completed, cancelled };

    explicit ShareRequest(std::vector<std::any> inputItems, std::function<void()> onEnd = {});

    std::vector<std::any> inputItems() const override { return items_; }
    void completeRequestReturningItems() override;
    void cancelRequestWithError(const RequestError& error) override;

    State state() const { return state_; }
    const std::optional<RequestError>& error() const { return error_; }

private:
    std::vector<std::any> items_;
    std::function<void()> onEnd_;
    State state_ = State::open;
    std::optional<RequestError> error_;
};

}  // namespace vorn
