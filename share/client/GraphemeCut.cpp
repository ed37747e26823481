#include "share/client/GraphemeCut.h"

#include "platform/text/GraphemeClusters.h"

namespace vorn {

std::string_view firstGraphemeClusters(std::string_view utf8, std::size_t count)
{
    // Every cluster takes at least one byte: a text this short needs no segmentation, and
    // most shares are short.
    if (utf8.size() <= count)
        return utf8;
    if (count == 0)
        return utf8.substr(0, 0);
    auto clusters = GraphemeClusters::over(utf8);
    if (!clusters)
        return utf8.substr(0, 0);
    std::size_t end = 0;
    for (std::size_t seen = 0; seen < count; ++seen) {
        std::optional<std::size_t> next = clusters->nextEnd();
        if (!next)
            break;
        end = *next;
    }
    return utf8.substr(0, end);
}

}  // namespace vorn
