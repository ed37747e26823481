#include "platform/i18n/Catalog.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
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

}  // namespace

Catalog::Catalog(const char* domain)
    : domain_(domain)
{
    static std::once_flag localeSet;
    std::call_once(localeSet, [] { std::setlocale(LC_ALL, ""); });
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

}  // namespace vorn
