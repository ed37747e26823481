#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorn {

// What every program does with its command line: getopt_long reads it; --help (or -h) prints
// the usage on standard output and --version "<program> <version>", both exiting 0; a command
// line the program can't take is named on standard error, with a pointer to --help, and exits
// with kExitUsage.
inline constexpr int kExitUsage = 2;

// An option a program takes besides --help, -h and --version, which every program takes.
struct OptionSpec {
    const char* name;  // spelled "--name", never abbreviated
    bool takesValue = false;  // "--name VALUE" or "--name=VALUE"
    bool once = false;  // given twice is a usage error
};

// One word of the command line, in the order given: an option with its value, or an operand.
struct Argument {
    std::string option;  // the option's name without "--"; empty for an operand
    std::string value;

    bool isOperand() const { return option.empty(); }
    bool operator==(const Argument&) const = default;
};

struct ArgumentProblem {
    enum class Kind { unknownOption, missingValue, unexpectedValue, givenTwice };
    Kind kind;
    std::string word;  // the word as given: "--bogus=1", "-x"
    std::string option;  // the option it names: "--bogus", "-x"
};

struct ReadArguments {
    bool help = false;
    bool version = false;
    std::vector<Argument> arguments;
};

// Reads the words after the program's name in order. Options may stand anywhere; "--" ends
// them, and "-" is an operand. Reading stops at --help or --version, which then win over the
// rest, and at the first problem.
std::variant<ReadArguments, ArgumentProblem> readArguments(const std::vector<std::string>& words,
                                                           std::span<const OptionSpec> options = {});

// The problem in plain English: "unknown option --bogus", "--port needs a value", "option
// --help takes no value", "--socket given twice".
std::string describeProblem(const ArgumentProblem& problem);

// "Try 'PROGRAM --help' for more information."
std::string tryHelpText(std::string_view program);

// Prints "PROGRAM: MESSAGE" and `tryHelp` (tryHelpText when empty) on standard error and
// returns kExitUsage.
int usageFailure(std::string_view program, std::string_view message, std::string_view tryHelp = {});

// The text (a usage, say) on standard output; returns 0.
int printOut(std::string_view usage);

// "PROGRAM VERSION" and `more` on standard output; returns 0.
int printVersion(std::string_view program, std::string_view more = {});

// How a program answers its command line: its name, its usage, and where it has its own
// words, those.
struct Program {
    std::string_view name;
    std::string usage;
    // What --version prints; empty: "NAME VERSION".
    std::string version = {};
    std::function<std::string(const ArgumentProblem&)> describe = describeProblem;
    // The pointer to --help; empty: tryHelpText(name).
    std::string tryHelp = {};
};

// The program's arguments in order; or, when --help, --version or a problem has answered
// the command line already, the exit status.
std::variant<std::vector<Argument>, int> takeArguments(const Program& program, const std::vector<std::string>& words,
                                                       std::span<const OptionSpec> options = {});

// The version of this build.
std::string_view programVersion();

}  // namespace vorn
