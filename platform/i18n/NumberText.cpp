#include "platform/i18n/NumberText.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>

namespace vorn {

namespace {

const char* environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// "de_DE.UTF-8@euro" names the locale "de_DE"; the character set is always UTF-8 here.
icu::Locale icuLocale(std::string_view name)
{
    auto end = name.find_first_of(".@");
    auto base = std::string(name.substr(0, end));
    if (base.empty() || base == "C" || base == "POSIX")
        return icu::Locale("en_US_POSIX");
    return icu::Locale(base.c_str());
}

// What one of ICU's factories makes, or nothing when it fails.
template <typename Create> std::unique_ptr<icu::NumberFormat> made(Create create)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(create(status));
    if (U_FAILURE(status))
        return nullptr;
    return format;
}

std::string utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

struct NumberText::Formats {
    std::unique_ptr<icu::NumberFormat> decimal;
    std::unique_ptr<icu::NumberFormat> percent;
};

NumberText::NumberText()
    : NumberText(environmentLocaleName())
{
}

NumberText::NumberText(std::string_view localeName)
    : formats_(std::make_unique<Formats>())
{
    auto locale = icuLocale(localeName);
    formats_->decimal = made([&](UErrorCode& status) { return icu::NumberFormat::createInstance(locale, status); });
    formats_->percent = made([&](UErrorCode& status) { return icu::NumberFormat::createPercentInstance(locale, status); });
    if (formats_->percent)
        formats_->percent->setMaximumFractionDigits(0);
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
    if (!formats_->percent)
        return std::to_string(value) + "%";
    icu::UnicodeString text;
    formats_->percent->format(value / 100.0, text);
    return utf8(text);
}

std::string NumberText::decimal(double value, int fractionDigits) const
{
    if (!formats_->decimal) {
        std::string text(64, '\0');
        text.resize(static_cast<std::size_t>(std::snprintf(text.data(), text.size(), "%.*f", fractionDigits, value)));
        return text;
    }
    icu::UnicodeString text;
    formats_->decimal->setMinimumFractionDigits(fractionDigits);
    formats_->decimal->setMaximumFractionDigits(fractionDigits);
    formats_->decimal->format(value, text);
    return utf8(text);
}

}  // namespace vorn
