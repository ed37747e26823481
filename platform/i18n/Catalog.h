#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// The gettext catalog of one text domain. Catalogs are looked for next to the running
// program first (<prefix>/share/locale, which also covers the build tree), then in the
// system's locale folder.
//
// The locale comes from the environment. LANGUAGE is honoured in the plain C locale too
// (gettext ignores it there), so `LANGUAGE=de` works on a system that has no German locale.
class Catalog {
public:
    explicit Catalog(const char* domain);
    // The translation of `key` for the current locale, or nothing when the catalog has none.
    std::optional<std::string> translation(const char* key) const;
    // The translation of an English text, or the text itself.
    std::string text(const char* english) const;
    const std::string& directory() const { return directory_; }

private:
    const char* domain_;
    std::string directory_;
};

// Puts the environment's locale in force for the whole process, as described above; done once,
// by the first catalog or by whatever else needs the locale before that (a toolkit, which must
// then not set it again its own way).
void useEnvironmentLocale();

// `text` with its first "%s" replaced by `argument`, taken literally: an argument that itself
// holds "%s" or "{}" is shown as it is.
std::string fillPlaceholder(std::string text, std::string_view argument);
// The same for several "%s", filled in order, each with its argument taken literally.
std::string fillPlaceholders(std::string text, std::initializer_list<std::string_view> arguments);

}  // namespace vorn
