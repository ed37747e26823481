#pragma once

#include "share/core/ShareItem.h"

#include <string>

namespace vorn {

// What the sheet calls an item: a file by its name, the others by their kind ("Text", "Link",
// "Image"), with the MIME type whose icon stands for it.
struct ItemTitle {
    std::string name;
    std::string mimeType;
};

ItemTitle itemTitle(const ShareItem& item);

}  // namespace vorn
