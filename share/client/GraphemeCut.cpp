#include "share/client/GraphemeCut.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include <dlfcn.h>

namespace vorn {

namespace {

// ICU is loaded only for a text long enough to need it: most shares are short texts, and
// loading the library and its data costs every run a few milliseconds.
#define VORN_ICU_NAME_TEXT(name) #name
#define VORN_ICU_NAME(name) VORN_ICU_NAME_TEXT(name)

struct IcuBreaks {
    decltype(&ubrk_open) open = nullptr;
    decltype(&ubrk_setUText) setText = nullptr;
    decltype(&ubrk_next) next = nullptr;
    decltype(&ubrk_close) close = nullptr;
    decltype(&utext_openUTF8) openUtf8 = nullptr;
    decltype(&utext_close) closeText = nullptr;

    bool complete() const { return open && setText && next && close && openUtf8 && closeText; }
};

template <typename Function> void resolve(void* library, Function& into, const char* name)
{
    into = reinterpret_cast<Function>(dlsym(library, name));
}

// The functions of the ICU this was built against, or nothing when it can't be loaded.
const IcuBreaks* icuBreaks()
{
    static const IcuBreaks* loaded = []() -> const IcuBreaks* {
        void* library = dlopen("libicuuc.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return nullptr;
        static IcuBreaks breaks;
        resolve(library, breaks.open, VORN_ICU_NAME(ubrk_open));
        resolve(library, breaks.setText, VORN_ICU_NAME(ubrk_setUText));
        resolve(library, breaks.next, VORN_ICU_NAME(ubrk_next));
        resolve(library, breaks.close, VORN_ICU_NAME(ubrk_close));
        resolve(library, breaks.openUtf8, VORN_ICU_NAME(utext_openUTF8));
        resolve(library, breaks.closeText, VORN_ICU_NAME(utext_close));
        return breaks.complete() ? &breaks : nullptr;
    }();
    return loaded;
}

}  // namespace

std::string_view firstGraphemeClusters(std::string_view utf8, std::size_t count)
{
    // Every cluster takes at least one byte.
    if (utf8.size() <= count)
        return utf8;
    if (count == 0)
        return utf8.substr(0, 0);
    const IcuBreaks* icu = icuBreaks();
    if (!icu)
        return utf8.substr(0, 0);

    // The break iterator counts in 32-bit offsets; a text beyond that is cut at the last
    // boundary the iterator can still see.
    std::string_view window = utf8.substr(0, std::min<std::size_t>(utf8.size(), std::numeric_limits<int32_t>::max()));
    UErrorCode status = U_ZERO_ERROR;
    auto closeText = [icu](UText* text) {
        icu->closeText(text);
    };
    std::unique_ptr<UText, decltype(closeText)> text(
        icu->openUtf8(nullptr, window.data(), static_cast<int64_t>(window.size()), &status), closeText);
    auto closeBreaks = [icu](UBreakIterator* breaks) {
        icu->close(breaks);
    };
    std::unique_ptr<UBreakIterator, decltype(closeBreaks)> clusters(icu->open(UBRK_CHARACTER, "", nullptr, 0, &status),
                                                                    closeBreaks);
    if (U_FAILURE(status) || !text || !clusters)
        return utf8.substr(0, 0);
    icu->setText(clusters.get(), text.get(), &status);
    if (U_FAILURE(status))
        return utf8.substr(0, 0);

    int32_t previous = 0;
    for (std::size_t seen = 0; seen < count; ++seen) {
        int32_t next = icu->next(clusters.get());
        if (next == UBRK_DONE)
            return window.size() == utf8.size() ? utf8 : utf8.substr(0, static_cast<std::size_t>(previous));
        if (static_cast<std::size_t>(next) == window.size() && window.size() != utf8.size())
            return utf8.substr(0, static_cast<std::size_t>(previous));
        previous = next;
    }
    return utf8.substr(0, static_cast<std::size_t>(previous));
}

}  // namespace vorn
