#include "devservice/GraphemeCount.h"

#include "platform/text/GraphemeClusters.h"

#include <cstdint>
#include <limits>

namespace vorn::devservice {

std::optional<std::size_t> countGraphemes(std::string_view utf8)
{
    // A longer text would be counted only as far as the segmenter can see.
    if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    // Ill-formed sequences would be counted as U+FFFD, so the caller must have checked the
    // encoding already (the JSON parser has).
    auto clusters = GraphemeClusters::over(utf8);
    if (!clusters)
        return std::nullopt;
    std::size_t count = 0;
    while (clusters->nextEnd())
        ++count;
    return count;
}

}  // namespace vorn::devservice
