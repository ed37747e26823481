#include "share/core/ItemTitle.h"

#include "share/core/Messages.h"
#include "share/core/OutsideText.h"

namespace vorn {

ItemTitle itemTitle(const ShareItem& item)
{
    const auto& content = item.content;
    if (const auto* file = std::get_if<SharedFile>(&content))
        return {displayableText(file->name), file->mimeType};
    if (std::holds_alternative<WebLink>(content))
        return {localizedString("share.item_link"), "text/html"};
    if (std::holds_alternative<SharedText>(content))
        return {localizedString("share.item_text"), "text/plain"};
    if (std::holds_alternative<SharedImage>(content))
        return {localizedString("share.item_image"), "image/png"};
    // What was given for it, as the user typed it: its last component, for a path.
    auto slash = item.label.find_last_of('/');
    bool lastComponent = slash != std::string::npos && slash + 1 < item.label.size();
    return {displayableText(lastComponent ? item.label.substr(slash + 1) : item.label), "application/octet-stream"};
}

}  // namespace vorn
