// The command line as every program reads it.
#include "platform/cli/ProgramArguments.h"

#include <gtest/gtest.h>

#include <variant>

namespace vorn {
namespace {

constexpr OptionSpec kOptions[] = {{"text", true}, {"socket", true, true}, {"no-gui"}};

using Kind = ArgumentProblem::Kind;

TEST(ReadArguments, OptionsAndOperandsComeBackInTheOrderGiven)
{
    struct Case {
        std::vector<std::string> words;
        std::vector<Argument> read;
    };
    const Case cases[] = {
        {{}, {}},
        {{"a", "--text", "t", "b", "--text=u=v", "--no-gui"},
         {{"", "a"}, {"text", "t"}, {"", "b"}, {"text", "u=v"}, {"no-gui", ""}}},
        // A value is the next word, whatever it looks like; "--text=" is an empty text.
        {{"--text", "--no-gui", "--text="}, {{"text", "--no-gui"}, {"text", ""}}},
        // "-" is an operand; "--" ends the options; "+90m" is no option.
        {{"-", "--", "--no-gui", "-x"}, {{"", "-"}, {"", "--no-gui"}, {"", "-x"}}},
        {{"+90m", "--socket", "s"}, {{"", "+90m"}, {"socket", "s"}}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(::testing::PrintToString(each.words));
        auto read = readArguments(each.words, kOptions);
        ASSERT_TRUE(std::holds_alternative<ReadArguments>(read)) << describeProblem(std::get<ArgumentProblem>(read));
        EXPECT_FALSE(std::get<ReadArguments>(read).help);
        EXPECT_FALSE(std::get<ReadArguments>(read).version);
        EXPECT_EQ(std::get<ReadArguments>(read).arguments, each.read);
    }
}

TEST(ReadArguments, ProblemsAreNamedAsGiven)
{
    struct Case {
        std::vector<std::string> words;
        Kind kind;
        std::string says;
    };
    const Case cases[] = {
        {{"--bogus"}, Kind::unknownOption, "unknown option --bogus"},
        {{"a", "--bogus=1"}, Kind::unknownOption, "unknown option --bogus=1"},
        {{"-x"}, Kind::unknownOption, "unknown option -x"},
        // getopt_long would take these abbreviations; here only whole names are options.
        {{"--tex", "t"}, Kind::unknownOption, "unknown option --tex"},
        {{"--no"}, Kind::unknownOption, "unknown option --no"},
        {{"--vers"}, Kind::unknownOption, "unknown option --vers"},
        {{"--text"}, Kind::missingValue, "--text needs a value"},
        {{"--no-gui=yes"}, Kind::unexpectedValue, "option --no-gui takes no value"},
        {{"--help=yes"}, Kind::unexpectedValue, "option --help takes no value"},
        {{"--socket", "a", "--socket=b"}, Kind::givenTwice, "--socket given twice"},
        // The first problem is the one named, and it stops the reading before --help.
        {{"--bogus", "--help"}, Kind::unknownOption, "unknown option --bogus"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(::testing::PrintToString(each.words));
        auto read = readArguments(each.words, kOptions);
        ASSERT_TRUE(std::holds_alternative<ArgumentProblem>(read));
        EXPECT_EQ(std::get<ArgumentProblem>(read).kind, each.kind);
        EXPECT_EQ(describeProblem(std::get<ArgumentProblem>(read)), each.says);
    }
}

TEST(ReadArguments, HelpAndVersionWinOverWhatFollows)
{
    for (const std::vector<std::string>& words :
         {std::vector<std::string> {"--help"}, {"-h"}, {"a", "--help", "--bogus"}, {"--socket", "a", "-h", "--text"}}) {
        auto read = readArguments(words, kOptions);
        ASSERT_TRUE(std::holds_alternative<ReadArguments>(read)) << ::testing::PrintToString(words);
        EXPECT_TRUE(std::get<ReadArguments>(read).help);
    }
    auto read = readArguments({"--version", "--help"}, kOptions);
    ASSERT_TRUE(std::holds_alternative<ReadArguments>(read));
    EXPECT_TRUE(std::get<ReadArguments>(read).version);
    EXPECT_FALSE(std::get<ReadArguments>(read).help);
}

}  // namespace
}  // namespace vorn
