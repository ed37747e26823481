#include "devservice/GraphemeCount.h"

#include <gtest/gtest.h>

namespace vorn::devservice {
namespace {

TEST(CountGraphemes, CountsUserPerceivedCharacters)
{
    struct Case {
        const char* text;
        std::size_t characters;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\r\n", 1},
        {"e\xCC\x81", 1},  // e + combining acute
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},  // family, ZWJ-joined
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB", 2},  // flag DE + lone regional indicator
        {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 1},  // Hangul jamo L V T
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!", 2},  // thumbs up + skin tone, "!"
    };
    for (const auto& c : cases)
        EXPECT_EQ(countGraphemes(c.text), c.characters) << c.text;
}

}  // namespace
}  // namespace vorn::devservice
