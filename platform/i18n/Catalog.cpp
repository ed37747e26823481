#include "platform/i18n/Catalog.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace vorn {

namespace {

std::string localeDirectoryNextToProgram()
{
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    auto candidate = program.parent_path().parent_path() / "share" / "locale";
    return std::filesystem::is_directory(candidate, error) ? candidate.string() : std::string();
}

void setLocaleFromEnvironment()
{
    std::setlocale(LC_ALL, "");
    // gettext ignores LANGUAGE while the messages' locale is "C" (nothing set, or a locale
    // that is not installed). C.UTF-8, always there with glibc, is C in every respect but
    // that one, and UTF-8 besides.
    const char* language = std::getenv("LANGUAGE");
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    bool plain = messages && (std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0);
    if (plain && language && *language)
        std::setlocale(LC_MESSAGES, "C.UTF-8");
}

}  // namespace

void useEnvironmentLocale()
{
    static std::once_flag localeSet;
    std::call_once(localeSet, setLocaleFromEnvironment);
}

Catalog::Catalog(const char* domain)
    : domain_(domain)
{
    useEnvironmentLocale();
    directory_ = localeDirectoryNextToProgram();
    if (!directory_.empty())
        bindtextdomain(domain_, directory_.c_str());
    bind_textdomain_codeset(domain_, "UTF-8");
}

std::optional<std::string> Catalog::translation(const char* key) const
{
    const char* text = dgettext(domain_, key);
    // gettext hands back the key itself when it has no translation.
    if (text == key || std::strcmp(text, key) == 0)
        return std::nullopt;
    return std::string(text);
}

std::string Catalog::text(const char* english) const
{
    return dgettext(domain_, english);
}

std::string fillPlaceholder(std::string text, std::string_view argument)
{
    return fillPlaceholders(std::move(text), {argument});
}

std::string fillPlaceholders(std::string text, std::initializer_list<std::string_view> arguments)
{
    std::size_t from = 0;
    for (std::string_view argument : arguments) {
        auto at = text.find("%s", from);
        if (at == std::string::npos)
            break;
        text.replace(at, 2, argument);
        // Past the argument: a "%s" inside it is its own text, not a placeholder.
        from = at + argument.size();
    }
    return text;
}

}  // namespace vorn
