#pragma once

#include <optional>
#include <string>

namespace vorn {

// The gettext catalog of one text domain. Catalogs are looked for next to the running
// program first (<prefix>/share/locale, which also covers the build tree), then in the
// system's locale folder.
class Catalog {
public:
    explicit Catalog(const char* domain);
    // The translation of `key` for the current locale, or nothing when the catalog has none.
    std::optional<std::string> translation(const char* key) const;
    const std::string& directory() const { return directory_; }

private:
    const char* domain_;
    std::string directory_;
};

}  // namespace vorn
