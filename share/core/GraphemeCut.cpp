#include "share/core/GraphemeCut.h"

#include "platform/text/GraphemeClusters.h"
#include "platform/text/Utf8.h"

namespace vorn {

namespace {

// The first `count` code points, each ill-formed subsequence counted as one, as the
// clusters count it: the cut where no segmentation can be had. It may split a cluster, but
// never a code point.
std::string_view firstCodePoints(std::string_view utf8, std::size_t count)
{
    std::size_t end = 0;
    for (std::size_t seen = 0; seen < count && end < utf8.size(); ++seen) {
        bool wellFormed = true;
        end += utf8SequenceAt(utf8.substr(end), wellFormed);
    }
    return utf8.substr(0, end);
}

}  // namespace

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
        return firstCodePoints(utf8, count);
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
