#include "share/core/GraphemeCut.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace vorn {
namespace {

std::string utf8(char32_t codePoint)
{
    std::string out;
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

std::string repeated(const std::string& piece, std::size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// One line of the Unicode Consortium's conformance data: the text and the byte offset
// at which each of its clusters ends.
struct BreakCase {
    std::string line;
    std::string text;
    std::vector<std::size_t> ends;
};

std::vector<BreakCase> unicodeBreakCases()
{
    std::ifstream file(VORN_GRAPHEME_BREAK_TEST);
    std::vector<BreakCase> cases;
    std::string line;
    while (std::getline(file, line)) {
        std::string data = line.substr(0, line.find('#'));
        std::istringstream tokens(data);
        BreakCase entry {line, {}, {}};
        std::string token;
        while (tokens >> token) {
            if (token == "\xC3\xB7") {  // ÷, a boundary
                if (!entry.text.empty())
                    entry.ends.push_back(entry.text.size());
            } else if (token != "\xC3\x97") {  // ×, no boundary
                entry.text += utf8(static_cast<char32_t>(std::stoul(token, nullptr, 16)));
            }
        }
        if (!entry.text.empty())
            cases.push_back(std::move(entry));
    }
    return cases;
}

TEST(GraphemeCut, AgreesWithTheUnicodeConformanceData)
{
    auto cases = unicodeBreakCases();
    ASSERT_GT(cases.size(), 500u) << "install Debian's unicode-data package for " << VORN_GRAPHEME_BREAK_TEST;
    // Line feeds never join what follows them, so the case's clusters follow exactly
    // 7,999 clusters of padding and the cut at 8,000 lands inside the case.
    const std::string padding(7999, '\n');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        for (std::size_t count = 0; count <= c.ends.size() + 1; ++count) {
            std::size_t end = count == 0 ? 0 : c.ends[std::min(count, c.ends.size()) - 1];
            EXPECT_EQ(firstGraphemeClusters(c.text, count), c.text.substr(0, end)) << "count " << count;
        }
        std::string padded = padding + c.text;
        EXPECT_EQ(firstGraphemeClusters(padded, 8000), padding + c.text.substr(0, c.ends[0]));
    }
}

TEST(GraphemeCut, KeepsEightThousandClustersWhole)
{
    const std::string family
        = utf8(0x1F468) + utf8(0x200D) + utf8(0x1F469) + utf8(0x200D) + utf8(0x1F467) + utf8(0x200D) + utf8(0x1F466);
    const std::string flag = utf8(0x1F1E9) + utf8(0x1F1EA);
    const std::string accented = "e" + utf8(0x0301) + utf8(0x0323);
    const std::string hangulJamo = utf8(0x1100) + utf8(0x1161) + utf8(0x11A8);
    const std::string hangulSyllableAndTail = utf8(0xAC00) + utf8(0x11A8);
    const std::string skinTone = utf8(0x1F44B) + utf8(0x1F3FD);
    struct Case {
        const char* name;
        std::string cluster;
    };
    const Case cases[] = {
        {"ASCII", "a"},
        {"CR LF", "\r\n"},
        {"family emoji", family},
        {"flag", flag},
        {"combining marks", accented},
        {"Hangul jamo", hangulJamo},
        {"Hangul syllable and trailing jamo", hangulSyllableAndTail},
        {"emoji with skin tone", skinTone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstGraphemeClusters(repeated(c.cluster, 7999), 8000), repeated(c.cluster, 7999));
        EXPECT_EQ(firstGraphemeClusters(repeated(c.cluster, 8000), 8000), repeated(c.cluster, 8000));
        EXPECT_EQ(firstGraphemeClusters(repeated(c.cluster, 8001), 8000), repeated(c.cluster, 8000));
        EXPECT_EQ(firstGraphemeClusters(repeated(c.cluster, 20000) + "tail", 8000), repeated(c.cluster, 8000));
    }
}

TEST(GraphemeCut, PairsRegionalIndicatorsFromTheStart)
{
    // 16,001 regional indicators make 8,000 flags and one lone letter.
    std::string indicators = repeated(utf8(0x1F1E6), 16001);
    EXPECT_EQ(firstGraphemeClusters(indicators, 8000), repeated(utf8(0x1F1E6), 16000));
}

TEST(GraphemeCut, CutsIllFormedTextWithoutReadingPastIt)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
        std::string expected;
    };
    const Case cases[] = {
        {"stray bytes count one each", repeated("\xFF", 8001), 8000, repeated("\xFF", 8000)},
        {"lone continuation bytes", "\x80\x80\x80", 2, "\x80\x80"},
        {"truncated sequence at the end", "ab\xE2\x82", 2, "ab"},
        {"truncated sequence then text", "\xE2\x82z", 1, "\xE2\x82"},
        {"surrogate encoded in UTF-8", "\xED\xA0\x80x", 4, "\xED\xA0\x80x"},
        {"mark after a bad byte", "\xFF" + utf8(0x0301) + "b", 1, "\xFF" + utf8(0x0301)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstGraphemeClusters(c.text, c.count), c.expected);
    }
}

TEST(GraphemeCut, ZeroClustersIsEmpty)
{
    EXPECT_EQ(firstGraphemeClusters("abc", 0), "");
    EXPECT_EQ(firstGraphemeClusters("", 8000), "");
}

}  // namespace
}  // namespace vorn
