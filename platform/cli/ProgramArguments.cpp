/*
 * Turns a command line into options and operands in order, using getopt_long, and answers the
 * standard requests itself. takeArguments drives the rest: readArguments gives either the words
 * read or the first problem, and a problem, help or version is then printed and becomes an exit
 * status in place of the arguments. getopt_long keeps its position in global variables, so two
 * readings must not run at once on different threads.
 */
#include "platform/cli/ProgramArguments.h"

#include "platform/cli/Version.h"

#include <getopt.h>

#include <cstdio>

namespace vorn {

namespace {

constexpr int kHelp = 'h';
// Lies above every character, so a long option's key can't be mistaken for 'h', for getopt's ':'
// and '?', or for the 1 that marks an operand.
constexpr int kVersion = 0x100;
constexpr int kFirstOption = 0x101;

// The option a word names: "--name" of "--name=value", or the word itself.
std::string optionOf(const std::string& word)
{
    if (!word.starts_with("--"))
        return word;
    // "--port=80" gives "--port"; with no '=', find returns npos and substr keeps the whole word.
    return word.substr(0, word.find('='));
}

}  // namespace

std::variant<ReadArguments, ArgumentProblem> readArguments(const std::vector<std::string>& words,
                                                           std::span<const OptionSpec> options)
{
    std::vector<option> table;
    for (std::size_t i = 0; i < options.size(); ++i)
        table.push_back({options[i].name, options[i].takesValue ? required_argument : no_argument, nullptr,
                         kFirstOption + static_cast<int>(i)});
    table.push_back({"help", no_argument, nullptr, kHelp});
    table.push_back({"version", no_argument, nullptr, kVersion});
    // getopt_long finds the table's end by this all-zero entry.
    table.push_back({nullptr, 0, nullptr, 0});

    // getopt_long wants writable words and the program's name first: it gets copies.
    std::vector<std::string> storage {"program"};
    storage.insert(storage.end(), words.begin(), words.end());
    std::vector<char*> argv;
    // Pointers are taken only once storage is full: adding a word later could move the strings and
    // leave these dangling.
    for (auto& word : storage)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    ReadArguments read;
    std::vector<bool> given(options.size(), false);
    // "-": operands come back in order as 1 rather than being moved to the end; ":": a
    // missing value comes back as ':'. Its own messages are not printed.
    optind = 0;
    opterr = 0;
    for (;;) {
        // Without short options but -h, and with the words left in order, the word being read
        // is the one optind points at before the call (0 before the first call means 1).
        const int at = optind == 0 ? 1 : optind;
        // Kept before the call because optind moves on during it, by two words for "--port 80";
        // problems are reported with this word.
        const std::string word = at < argc ? storage[static_cast<std::size_t>(at)] : std::string();
        // Stays -1 for -h, as getopt_long sets it only for a long option; the whole-name check
        // below then passes -h over.
        int index = -1;
        const int key = getopt_long(argc, argv.data(), "-:h", table.data(), &index);
        if (key == -1)
            break;
        if (key == 1) {
            read.arguments.push_back({{}, optarg});
            continue;
        }
        if (key == ':')
            return ArgumentProblem {ArgumentProblem::Kind::missingValue, word, optionOf(word)};
        if (key == '?') {
            // An option that takes no value, given one.
            const std::string name = optionOf(word);
            // '?' stands for an unknown option as well as an unwanted value, so the table decides:
            // "--help=1" is longer than the no_argument name it matches, while "--bogus=1" matches
            // nothing.
            for (const auto& entry : table) {
                if (entry.name && entry.has_arg == no_argument && "--" + std::string(entry.name) == name
                    && word.size() > name.size())
                    return ArgumentProblem {ArgumentProblem::Kind::unexpectedValue, word, name};
            }
            return ArgumentProblem {ArgumentProblem::Kind::unknownOption, word, name};
        }
        // getopt_long takes an unambiguous abbreviation of a long option; a program here
        // takes only the whole name.
        if (index >= 0 && optionOf(word) != "--" + std::string(table[static_cast<std::size_t>(index)].name))
            return ArgumentProblem {ArgumentProblem::Kind::unknownOption, word, optionOf(word)};
        if (key == kHelp) {
            read.help = true;
            return read;
        }
        if (key == kVersion) {
            read.version = true;
            return read;
        }
        // Only the caller's options are left here, and their keys were numbered from kFirstOption,
        // so the difference is the index into options.
        const auto spec = static_cast<std::size_t>(key - kFirstOption);
        if (options[spec].once && given[spec])
            return ArgumentProblem {ArgumentProblem::Kind::givenTwice, word, optionOf(word)};
        given[spec] = true;
        read.arguments.push_back({options[spec].name, options[spec].takesValue ? optarg : ""});
    }
    // After "--" the remaining words are operands even when they start with a dash: "-- --port"
    // gives the operand "--port".
    for (int i = optind; i < argc; ++i)
        read.arguments.push_back({{}, storage[static_cast<std::size_t>(i)]});
    return read;
}

std::string describeProblem(const ArgumentProblem& problem)
{
    switch (problem.kind) {
    case ArgumentProblem::Kind::unknownOption:
        return "unknown option " + problem.word;
    case ArgumentProblem::Kind::missingValue:
        return problem.option + " needs a value";
    case ArgumentProblem::Kind::unexpectedValue:
        return "option " + problem.option + " takes no value";
    case ArgumentProblem::Kind::givenTwice:
        return problem.option + " given twice";
    }
    return problem.word;
}

std::string tryHelpText(std::string_view program)
{
    return "Try '" + std::string(program) + " --help' for more information.";
}

int usageFailure(std::string_view program, std::string_view message, std::string_view tryHelp)
{
    const std::string pointer = tryHelp.empty() ? tryHelpText(program) : std::string(tryHelp);
    // A string_view need not end in a null character, so its length is passed as the precision.
    std::fprintf(stderr, "%.*s: %.*s\n%s\n", static_cast<int>(program.size()), program.data(), static_cast<int>(message.size()),
                 message.data(), pointer.c_str());
    return kExitUsage;
}

int printOut(std::string_view usage)
{
    // Adds no newline, so the text must bring its own.
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    return 0;
}

int printVersion(std::string_view program, std::string_view more)
{
    std::printf("%.*s %.*s\n%.*s", static_cast<int>(program.size()), program.data(), static_cast<int>(programVersion().size()),
                programVersion().data(), static_cast<int>(more.size()), more.data());
    return 0;
}

std::variant<std::vector<Argument>, int> takeArguments(const Program& program, const std::vector<std::string>& words,
                                                       std::span<const OptionSpec> options)
{
    auto read = readArguments(words, options);
    if (auto* problem = std::get_if<ArgumentProblem>(&read))
        return usageFailure(program.name, program.describe(*problem), program.tryHelp);
    // Whichever comes first wins: "--help --bogus" prints the usage, "--bogus --help" has already
    // returned as a problem.
    auto& given = std::get<ReadArguments>(read);
    if (given.help)
        return printOut(program.usage);
    if (given.version && program.version.empty())
        return printVersion(program.name);
    if (given.version)
        return printOut(program.version);
    // The list is a member of `read`, so without the move it would be copied.
    return std::move(given.arguments);
}

std::string_view programVersion()
{
    return VORN_VERSION;
}

}  // namespace vorn
