#include "share/core/OutsideText.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace vorn {
namespace {

using namespace std::string_literals;

const std::string kEllipsis = "\xE2\x80\xA6";
const std::string kReplacement = "\xEF\xBF\xBD";

std::string repeated(const std::string& piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// What a terminal would take as commands, or as lines of the program's own, is gone; the
// words stay.
TEST(DisplayableText, LeavesNothingATerminalWouldObey)
{
    struct Case {
        const char* name;
        std::string outside;
        std::string shown;
    };
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    const Case cases[] = {
        {"plain", "Quota exceeded", "Quota exceeded"},
        {"letters and emoji", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"sets the window title", "\x1B]0;owned\x07Quota", kReplacement + "]0;owned" + kReplacement + "Quota"},
        {"clears the screen and prints a fake line", "\x1B[2J\x1B[HQuota\r\nvorn-share: Sent.",
         kReplacement + "[2J" + kReplacement + "[HQuota vorn-share: Sent."},
        {"C1 control sequence introducer",
         "\xC2\x9B"
         "31mred",
         kReplacement + "31mred"},
        {"raw C1 byte, not UTF-8",
         "\x9B"
         "31mred",
         kReplacement + "31mred"},
        {"DEL and NUL",
         "a\x7F"
         "b\0c"s,
         "a" + kReplacement + "b" + kReplacement + "c"},
        {"line breaks and tabs folded",
         "a\t\tb\n\n\nc\r\nd\xE2\x80\xA8"
         "e\xC2\x85"
         "f\vg\fh",
         "a b c d e f g h"},
        {"nothing but controls", "\x1B\x07\x08", repeated(kReplacement, 3)},
        {"an override that shows an extension reversed",
         "invoice\xE2\x80\xAE"
         "fdp.exe",
         "invoicefdp.exe"},
        {"every embedding, override and isolate",
         "\xE2\x80\xAA"
         "a\xE2\x80\xAB"
         "b\xE2\x80\xAC"
         "c\xE2\x80\xAD"
         "d\xE2\x81\xA6"
         "e\xE2\x81\xA7"
         "f\xE2\x81\xA8"
         "g\xE2\x81\xA9",
         "abcdefg"},
        {"marks that reorder nothing stay",
         "a\xE2\x80\x8F"
         "b",
         "a\xE2\x80\x8F"
         "b"},
        {"1,000 characters", std::string(1000, 'x'), std::string(1000, 'x')},
        {"1,001 characters", std::string(1001, 'x'), std::string(1000, 'x') + kEllipsis},
        {"900 KB", std::string(900 * 1024, 'q'), std::string(1000, 'q') + kEllipsis},
        {"900 KB of escapes", repeated("\x1B[2J", 225 * 1024), repeated(kReplacement + "[2J", 250) + kEllipsis},
        {"a cluster is never split", std::string(999, 'a') + family + "b", std::string(999, 'a') + family + kEllipsis},
        {"an endless cluster is cut at a whole code point", "e" + repeated("\xCC\x81", 5000),
         "e" + repeated("\xCC\x81", 1999) + kEllipsis},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(displayableText(c.outside), c.shown);
    }
}

// The cleaning without the cut, as file names get it on their way into a request.
TEST(CleanedText, CleansAsDisplayableTextButCutsNothing)
{
    const std::string name = "a\x1B[31m\xE2\x80\xAE\r\n" + std::string(5000, 'b') + "\xFF";
    EXPECT_EQ(cleanedText(name), "a" + kReplacement + "[31m " + std::string(5000, 'b') + kReplacement);
    EXPECT_EQ(displayableText(name), "a" + kReplacement + "[31m " + std::string(1000 - 7, 'b') + kEllipsis);
}

// The chat message carries a name through the JSON writer, which replaces what is not UTF-8;
// a multipart body must carry the very same text.
TEST(WellFormedUtf8, ReplacesEachIllFormedSequenceAsTheJsonWriterDoes)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"ASCII", "report.pdf", "report.pdf"},
        {"UTF-8",
         "\xC3\x9C"
         "berblick \xF0\x9F\x93\x84",
         "\xC3\x9C"
         "berblick \xF0\x9F\x93\x84"},
        {"Latin-1", "Caf\xE9.pdf", "Caf" + kReplacement + ".pdf"},
        {"cut short at the end", "a\xE2\x82", "a" + kReplacement},
        {"cut short before ASCII",
         "\xE2\x82"
         "A",
         kReplacement + "A"},
        {"surrogate", "\xED\xA0\x80", repeated(kReplacement, 3)},
        {"overlong", "\xC0\xAF", repeated(kReplacement, 2)},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", repeated(kReplacement, 4)},
        {"lone continuation bytes", "\x80\xBF", repeated(kReplacement, 2)},
        {"four-byte lead cut short", "\xF0\x9F\x98x", kReplacement + "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wellFormedUtf8(c.bytes), c.expected);
        std::string json = nlohmann::json(c.bytes).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        EXPECT_EQ(wellFormedUtf8(c.bytes), json.substr(1, json.size() - 2));
    }
}

}  // namespace
}  // namespace vorn
