/*
 * Writes percentages and decimals through ICU number formats, with a plain C++ rendering to fall
 * back on. A NumberText holds just a reduced locale name until its first percent() or decimal()
 * call, when Formats::make() loads ICU and opens both formats for later calls to reuse. A failure
 * to load, open or format ends as a null pointer or an empty optional, and the two public methods
 * then take the fallback. Both are const yet change the shared formats, so calls on one object
 * must not overlap.
 */
#include "platform/i18n/NumberText.h"

#include "platform/text/IcuLibrary.h"

#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>

namespace vorn {

namespace {

const char* environmentValue(const char* name)
{
    // A variable set to nothing counts as unset, so an empty LC_ALL lets LC_NUMERIC or LANG
    // decide.
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// "de_DE.UTF-8@euro" names the locale "de_DE"; the character set is always UTF-8 here.
std::string icuLocaleName(std::string_view name)
{
    // With neither sign present the whole name is kept: "fr_CH" stays as it is, while "C.UTF-8" is
    // cut to "C" and takes the POSIX branch.
    auto end = name.find_first_of(".@");
    auto base = std::string(name.substr(0, end));
    if (base.empty() || base == "C" || base == "POSIX")
        return "en_US_POSIX";
    return base;
}

#define VORN_ICU_NUMBER_FUNCTIONS(F)                                                                                             \
    F(open, unum_open)                                                                                                           \
    F(close, unum_close)                                                                                                         \
    F(setAttribute, unum_setAttribute)                                                                                           \
    F(formatDouble, unum_formatDouble)                                                                                           \
    F(toUtf8, u_strToUTF8)

struct IcuNumbers {
    VORN_RUNTIME_FUNCTIONS(VORN_ICU_NUMBER_FUNCTIONS)
};

// The number functions of the ICU this was built against, or nothing when it can't be loaded.
const IcuNumbers* icuNumbers()
{
    return loadRuntimeFunctions<IcuNumbers>({VORN_ICU_SONAME("icui18n")}).value_or(nullptr);
}

// One of ICU's number formats, closed with it.
class IcuFormat {
public:
    IcuFormat(const IcuNumbers* icu, UNumberFormatStyle style, const std::string& locale)
        : icu_(icu)
    {
        UErrorCode status = U_ZERO_ERROR;
        format_ = icu_->open(style, nullptr, 0, locale.c_str(), nullptr, &status);
        // Warnings, such as ICU falling back to another locale's data, are not failures and keep
        // the format.
        if (U_FAILURE(status) && format_) {
            icu_->close(format_);
            format_ = nullptr;
        }
    }
    ~IcuFormat()
    {
        if (format_)
            icu_->close(format_);
    }
    IcuFormat(const IcuFormat&) = delete;
    IcuFormat& operator=(const IcuFormat&) = delete;

    explicit operator bool() const { return format_ != nullptr; }

    void setFractionDigits(int least, int most) const
    {
        icu_->setAttribute(format_, UNUM_MIN_FRACTION_DIGITS, least);
        icu_->setAttribute(format_, UNUM_MAX_FRACTION_DIGITS, most);
    }

    // `value` written out, or nothing when ICU fails.
    std::optional<std::string> format(double value) const
    {
        UChar text[128];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = icu_->formatDouble(format_, value, text, static_cast<int32_t>(std::size(text)), nullptr, &status);
        // A result that fills all 128 units leaves no room for the terminator; ICU reports that as
        // a warning, which U_FAILURE lets through.
        if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
            return std::nullopt;
        // A UTF-16 unit takes at most three bytes in UTF-8, so four for each leaves room for the
        // terminator too.
        char utf8[4 * std::size(text)];
        int32_t written = 0;
        icu_->toUtf8(utf8, static_cast<int32_t>(sizeof utf8), &written, text, length, &status);
        if (U_FAILURE(status))
            return std::nullopt;
        return std::string(utf8, static_cast<std::size_t>(written));
    }

private:
    const IcuNumbers* icu_;
    UNumberFormat* format_ = nullptr;
};

}  // namespace

// Made the first time a number is written, so that a run that writes none never loads ICU.
struct NumberText::Formats {
    std::string locale;
    bool made = false;
    std::unique_ptr<IcuFormat> decimal;
    std::unique_ptr<IcuFormat> percent;

    void make()
    {
        if (made)
            return;
        // Set before the attempt, so that a failed load is not tried again at every number.
        made = true;
        const IcuNumbers* icu = icuNumbers();
        if (!icu)
            return;
        decimal = opened(icu, UNUM_DECIMAL);
        percent = opened(icu, UNUM_PERCENT);
        if (percent)
            percent->setFractionDigits(0, 0);
    }

    // The format, or nothing when ICU can't make it for the locale.
    std::unique_ptr<IcuFormat> opened(const IcuNumbers* icu, UNumberFormatStyle style) const
    {
        auto format = std::make_unique<IcuFormat>(icu, style, locale);
        // The constructor can't report failure, so a format that did not open is dropped here and
        // a non-null pointer means a usable one.
        return *format ? std::move(format) : nullptr;
    }
};

NumberText::NumberText()
    : NumberText(environmentLocaleName())
{
}

NumberText::NumberText(std::string_view localeName)
    : formats_(std::make_unique<Formats>())
{
    formats_->locale = icuLocaleName(localeName);
}

NumberText::~NumberText() = default;

std::string NumberText::environmentLocaleName()
{
    for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        if (const char* value = environmentValue(variable))
            return value;
    }
    return "C";
}

std::string NumberText::percent(int value) const
{
    formats_->make();
    if (formats_->percent) {
        // ICU's percent style multiplies by 100: 42 goes in as 0.42 and comes out as 42 with the
        // locale's sign.
        if (auto text = formats_->percent->format(value / 100.0))
            return *text;
    }
    return std::to_string(value) + "%";
}

std::string NumberText::decimal(double value, int fractionDigits) const
{
    formats_->make();
    if (formats_->decimal) {
        // Set on every call, since one format serves calls that ask for different digit counts.
        formats_->decimal->setFractionDigits(fractionDigits, fractionDigits);
        if (auto text = formats_->decimal->format(value))
            return *text;
    }
    std::string text(64, '\0');
    text.resize(static_cast<std::size_t>(std::snprintf(text.data(), text.size(), "%.*f", fractionDigits, value)));
    return text;
}

}  // namespace vorn
