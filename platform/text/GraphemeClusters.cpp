#include "platform/text/GraphemeClusters.h"

#include "platform/text/IcuLibrary.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vorn {

namespace {

struct IcuBreaks {
    decltype(&ubrk_open) open = nullptr;
    decltype(&ubrk_setUText) setText = nullptr;
    decltype(&ubrk_next) next = nullptr;
    decltype(&ubrk_close) close = nullptr;
    decltype(&utext_openUTF8) openUtf8 = nullptr;
    decltype(&utext_close) closeText = nullptr;
};

// The functions of the ICU this was built against, or nothing when it can't be loaded.
const IcuBreaks* icuBreaks()
{
    static const IcuBreaks* loaded = []() -> const IcuBreaks* {
        void* library = openIcuLibrary("icuuc");
        if (!library)
            return nullptr;
        static IcuBreaks breaks;
        const bool complete = resolveFunction(library, breaks.open, VORN_ICU_NAME(ubrk_open))
            && resolveFunction(library, breaks.setText, VORN_ICU_NAME(ubrk_setUText))
            && resolveFunction(library, breaks.next, VORN_ICU_NAME(ubrk_next))
            && resolveFunction(library, breaks.close, VORN_ICU_NAME(ubrk_close))
            && resolveFunction(library, breaks.openUtf8, VORN_ICU_NAME(utext_openUTF8))
            && resolveFunction(library, breaks.closeText, VORN_ICU_NAME(utext_close));
        return complete ? &breaks : nullptr;
    }();
    return loaded;
}

}  // namespace

struct GraphemeClusters::Walk {
    const IcuBreaks* icu = nullptr;
    UText* text = nullptr;
    UBreakIterator* clusters = nullptr;
    // What ICU sees of the text, and whether that is all of it.
    std::size_t seen = 0;
    bool whole = true;
    bool done = false;

    ~Walk()
    {
        if (clusters)
            icu->close(clusters);
        if (text)
            icu->closeText(text);
    }
};

GraphemeClusters::GraphemeClusters(std::unique_ptr<Walk> walk)
    : walk_(std::move(walk))
{
}

GraphemeClusters::GraphemeClusters(GraphemeClusters&&) noexcept = default;
GraphemeClusters& GraphemeClusters::operator=(GraphemeClusters&&) noexcept = default;
GraphemeClusters::~GraphemeClusters() = default;

std::optional<GraphemeClusters> GraphemeClusters::over(std::string_view utf8)
{
    const IcuBreaks* icu = icuBreaks();
    if (!icu)
        return std::nullopt;
    auto walk = std::make_unique<Walk>();
    walk->icu = icu;
    walk->seen = std::min<std::size_t>(utf8.size(), std::numeric_limits<int32_t>::max());
    walk->whole = walk->seen == utf8.size();
    UErrorCode status = U_ZERO_ERROR;
    walk->text = icu->openUtf8(nullptr, utf8.data(), static_cast<int64_t>(walk->seen), &status);
    walk->clusters = icu->open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_FAILURE(status) || !walk->text || !walk->clusters)
        return std::nullopt;
    icu->setText(walk->clusters, walk->text, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    return GraphemeClusters(std::move(walk));
}

std::optional<std::size_t> GraphemeClusters::nextEnd()
{
    if (walk_->done)
        return std::nullopt;
    int32_t end = walk_->icu->next(walk_->clusters);
    // Where ICU's view of a longer text stops, the cluster may go on past it.
    if (end == UBRK_DONE || (!walk_->whole && static_cast<std::size_t>(end) == walk_->seen)) {
        walk_->done = true;
        return std::nullopt;
    }
    return static_cast<std::size_t>(end);
}

}  // namespace vorn
