#include "devservice/GraphemeCount.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

namespace vorn::devservice {

std::optional<std::size_t> countGraphemes(std::string_view utf8)
{
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX))
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // Reads the UTF-8 bytes in place; ill-formed sequences would be counted as U+FFFD, so the
    // caller must have checked the encoding already (the JSON parser has).
    std::unique_ptr<UText, decltype(&utext_close)> text(
        utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status), utext_close);
    if (U_FAILURE(status))
        return std::nullopt;
    std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !clusters)
        return std::nullopt;
    clusters->setText(text.get(), status);
    if (U_FAILURE(status))
        return std::nullopt;
    std::size_t count = 0;
    for (int32_t end = clusters->next(); end != icu::BreakIterator::DONE; end = clusters->next())
        ++count;
    return count;
}

}  // namespace vorn::devservice
