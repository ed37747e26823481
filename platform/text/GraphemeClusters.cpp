/*
 * Finds grapheme cluster boundaries in UTF-8 text with an ICU character break iterator reached
 * through functions loaded at run time. over() opens the text and the iterator and joins them;
 * nextEnd() then moves the iterator one boundary per call. Both handles live in a Walk, which
 * closes them when the owning object goes. A moved-from object has no Walk, so nextEnd() must not
 * be called on it.
 */
#include "platform/text/GraphemeClusters.h"

#include "platform/text/IcuLibrary.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vorn {

namespace {

#define VORN_ICU_BREAK_FUNCTIONS(F)                                                                                              \
    F(open, ubrk_open)                                                                                                           \
    F(setText, ubrk_setUText)                                                                                                    \
    F(next, ubrk_next)                                                                                                           \
    F(close, ubrk_close)                                                                                                         \
    F(openUtf8, utext_openUTF8)                                                                                                  \
    F(closeText, utext_close)

struct IcuBreaks {
    VORN_RUNTIME_FUNCTIONS(VORN_ICU_BREAK_FUNCTIONS)
};

// The functions of the ICU this was built against, or nothing when it can't be loaded.
const IcuBreaks* icuBreaks()
{
    return loadRuntimeFunctions<IcuBreaks>({VORN_ICU_SONAME("icuuc")}).value_or(nullptr);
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

    // The iterator reads through the text handle, so it is closed first. Either may be null when
    // over() gives up early.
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
// Defaulted here, where Walk is complete, because unique_ptr needs the full type to delete it.
GraphemeClusters::~GraphemeClusters() = default;

std::optional<GraphemeClusters> GraphemeClusters::over(std::string_view utf8)
{
    const IcuBreaks* icu = icuBreaks();
    if (!icu)
        return std::nullopt;
    auto walk = std::make_unique<Walk>();
    walk->icu = icu;
    // A text of 3,000,000,000 bytes gives seen = 2,147,483,647 and whole = false.
    walk->seen = std::min<std::size_t>(utf8.size(), std::numeric_limits<int32_t>::max());
    walk->whole = walk->seen == utf8.size();
    UErrorCode status = U_ZERO_ERROR;
    // ICU calls do nothing once status holds a failure, so one check after both opens is enough.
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
    // For "é" in two bytes followed by "a", successive calls give 2, 3 and then UBRK_DONE.
    int32_t end = walk_->icu->next(walk_->clusters);
    // Where ICU's view of a longer text stops, the cluster may go on past it.
    if (end == UBRK_DONE || (!walk_->whole && static_cast<std::size_t>(end) == walk_->seen)) {
        // Latched, so later calls also return nothing and leave the iterator alone.
        walk_->done = true;
        return std::nullopt;
    }
    return static_cast<std::size_t>(end);
}

}  // namespace vorn
