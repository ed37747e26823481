#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vorn {

// Numbers written as the user's locale writes them: "42%" in English, "42 %" in German,
// "1,5" for one and a half in French. Use one from one thread at a time.
class NumberText {
public:
    // The locale the environment names for numbers: LC_ALL, else LC_NUMERIC, else LANG,
    // as setlocale() reads them. Its rules come with the program, so a locale the system
    // has not generated still writes its numbers its own way.
    NumberText();
    // A POSIX locale name such as "de_DE.UTF-8" or "fr_CH"; "C" and "POSIX" write plain
    // numbers.
    explicit NumberText(std::string_view localeName);
    ~NumberText();
    NumberText(const NumberText&) = delete;
    NumberText& operator=(const NumberText&) = delete;

    // A whole percentage, 0 to 100.
    std::string percent(int value) const;
    // `value` with exactly `fractionDigits` digits after the decimal sign, grouped as the
    // locale groups.
    std::string decimal(double value, int fractionDigits) const;

    // The locale name the environment gives for numbers, as the default constructor takes it.
    static std::string environmentLocaleName();

private:
    struct Formats;
    std::unique_ptr<Formats> formats_;
};

}  // namespace vorn
