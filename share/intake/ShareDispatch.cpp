#include "share/session/Messages.h"
#include "share/session/ShareSender.h"

namespace vorn {

namespace {

// The item a provider delivers for `typeIdentifier`, or nothing when it does not offer
// that type or the load fails.
std::optional<Item> loadedItem(const ItemProvider& provider, const std::string& typeIdentifier)
{
    if (!provider.hasItemConformingToTypeIdentifier(typeIdentifier))
        return std::nullopt;
    LoadResult loaded = loadItem(provider, typeIdentifier);
    if (loaded.error)
        return std::nullopt;
    return std::move(loaded.item);
}

std::optional<Url> loadWebLink(const ItemProvider& provider)
{
    auto item = loadedItem(provider, "public.url");
    const Url* url = item ? std::get_if<Url>(&*item) : nullptr;
    if (!url || url->isFileURL())
        return std::nullopt;
    return *url;
}

std::optional<std::string> loadText(const ItemProvider& provider)
{
    auto item = loadedItem(provider, "public.plain-text");
    auto* text = item ? std::get_if<TextItem>(&*item) : nullptr;
    if (!text)
        return std::nullopt;
    return std::move(text->text);
}

}  // namespace

std::optional<ShareOutcome> ShareSender::shareAttachment(const ItemProvider& provider) const
{
    // Tries each kind on the provider in turn; the first sender called decides the share.
    if (provider.hasItemConformingToTypeIdentifier("public.audio")) {
        auto loaded = loadAudio(provider);
        auto* audio = std::get_if<LoadedAudio>(&loaded);
        if (audio && audio->bytes)
            return uploadMeeting(*audio->bytes, audio->filename);
    }
    if (provider.hasItemConformingToTypeIdentifier("public.image")) {
        auto loaded = loadImage(provider);
        auto* image = std::get_if<std::optional<Payload>>(&loaded);
        if (image && *image)
            return uploadImage(**image);
    }
    if (auto file = loadSharedFile(provider))
        return sendFile(*file);
    if (auto link = loadWebLink(provider))
        return sendChatMessage("Take a look at this: " + link->absoluteString(), std::nullopt);
    if (auto text = loadText(provider)) {
        // Not a single character: there is no message to send.
        if (text->empty())
            return ShareOutcome::failed(localizedString("share.nothing_to_share"));
        return sendChatMessage(*text, std::nullopt);
    }
    return std::nullopt;
}

ShareOutcome ShareSender::share(const std::vector<ExtensionItem>& inputItems) const
{
    for (const auto& item : inputItems) {
        if (!item.attachments)
            continue;
        for (const auto& provider : *item.attachments) {
            if (!provider)
                continue;
            if (auto outcome = shareAttachment(*provider))
                return std::move(*outcome);
        }
    }
    return ShareOutcome::failed(localizedString("share.unsupported"));
}

}  // namespace vorn
