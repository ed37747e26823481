#include "share/intake/ExtensionRequest.h"

#include "platform/mime/ContentType.h"

#include <algorithm>
#include <future>
#include <thread>

namespace vorn {

ItemProvider::ItemProvider(std::vector<std::string> registeredTypes, Loader loader, std::optional<std::string> suggestedName)
    : types_(std::move(registeredTypes))
    , loader_(std::make_shared<const Loader>(std::move(loader)))
    , suggestedName_(std::move(suggestedName))
{
}

bool ItemProvider::hasItemConformingToTypeIdentifier(const std::string& typeIdentifier) const
{
    return std::find(types_.begin(), types_.end(), typeIdentifier) != types_.end();
}

void ItemProvider::loadItemForTypeIdentifier(const std::string& typeIdentifier, Completion completion) const
{
    if (!hasItemConformingToTypeIdentifier(typeIdentifier)) {
        completion(LoadResult::failure("the item cannot be loaded as " + typeIdentifier));
        return;
    }
    std::thread([loader = loader_, typeIdentifier, completion = std::move(completion)] {
        completion((*loader)(typeIdentifier));
    }).detach();
}

LoadResult loadItem(const ItemProvider& provider, const std::string& typeIdentifier)
{
    std::promise<LoadResult> delivered;
    auto result = delivered.get_future();
    provider.loadItemForTypeIdentifier(typeIdentifier,
                                       [&delivered](LoadResult loaded) { delivered.set_value(std::move(loaded)); });
    return result.get();
}

std::shared_ptr<ItemProvider> makeFileProvider(const std::string& absolutePath)
{
    auto url = Url::fromFilePath(absolutePath);
    auto name = url.lastPathComponent();
    // Every type a file conforms to loads as its URL; readers open the file themselves.
    return std::make_shared<ItemProvider>(
        typeIdentifiersForFile(absolutePath), [url](const std::string&) { return LoadResult::of(url); },
        name.empty() ? std::nullopt : std::optional<std::string>(name));
}

std::shared_ptr<ItemProvider> makeTextProvider(std::string text)
{
    return std::make_shared<ItemProvider>(
        std::vector<std::string> {"public.plain-text"},
        [text = std::move(text)](const std::string&) { return LoadResult::of(TextItem {text}); });
}

std::shared_ptr<ItemProvider> makeWebLinkProvider(Url url)
{
    return std::make_shared<ItemProvider>(std::vector<std::string> {"public.url"},
                                          [url = std::move(url)](const std::string&) { return LoadResult::of(url); });
}

std::shared_ptr<ItemProvider> makeImageProvider(ImageValue image)
{
    return std::make_shared<ItemProvider>(std::vector<std::string> {"public.image"},
                                          [image = std::move(image)](const std::string&) { return LoadResult::of(image); });
}

ShareRequest::ShareRequest(std::vector<std::any> inputItems, std::function<void()> onEnd)
    : items_(std::move(inputItems))
    , onEnd_(std::move(onEnd))
{
}

void ShareRequest::completeRequestReturningItems()
{
    if (state_ != State::open)
        return;
    state_ = State::completed;
    if (onEnd_)
        onEnd_();
}

void ShareRequest::cancelRequestWithError(const RequestError& error)
{
    if (state_ != State::open)
        return;
    state_ = State::cancelled;
    error_ = error;
    if (onEnd_)
        onEnd_();
}

}  // namespace vorn
