#include "share/client/GraphemeCut.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace vorn {

namespace {

struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

}  // namespace

std::string_view firstGraphemeClusters(std::string_view utf8, std::size_t count)
{
    // Every cluster takes at least one byte.
    if (utf8.size() <= count)
        return utf8;
    if (count == 0)
        return utf8.substr(0, 0);

    // The break iterator counts in 32-bit offsets; a text beyond that is cut at the last
    // boundary the iterator can still see.
    std::string_view window = utf8.substr(0, std::min<std::size_t>(utf8.size(), std::numeric_limits<int32_t>::max()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> text(
        utext_openUTF8(nullptr, window.data(), static_cast<int64_t>(window.size()), &status));
    std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !text || !clusters)
        return utf8.substr(0, 0);
    clusters->setText(text.get(), status);
    if (U_FAILURE(status))
        return utf8.substr(0, 0);

    int32_t previous = 0;
    for (std::size_t seen = 0; seen < count; ++seen) {
        int32_t next = clusters->next();
        if (next == icu::BreakIterator::DONE)
            return window.size() == utf8.size() ? utf8 : utf8.substr(0, static_cast<std::size_t>(previous));
        if (static_cast<std::size_t>(next) == window.size() && window.size() != utf8.size())
            return utf8.substr(0, static_cast<std::size_t>(previous));
        previous = next;
    }
    return utf8.substr(0, static_cast<std::size_t>(previous));
}

}  // namespace vorn
