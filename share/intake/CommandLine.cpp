#include "share/intake/CommandLine.h"

#include "platform/cli/ProgramArguments.h"
#include "platform/mime/ContentType.h"
#include "share/core/Messages.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

namespace vorn {

namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

bool isWebLink(const Url& url)
{
    return (url.scheme() == "http" || url.scheme() == "https") && !url.host().empty();
}

// The absolute path of an existing regular file, or the reason it is not one.
std::variant<std::string, UsageError> existingFile(const std::string& item, const std::string& path)
{
    std::error_code error;
    auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        return UsageError {commandText("no such file: %s", item)};
    if (!std::filesystem::is_regular_file(status))
        return UsageError {commandText("not a regular file: %s", item)};
    auto absolute = std::filesystem::absolute(path, error);
    if (error)
        return UsageError {commandText("cannot resolve the path of %s", item)};
    return absolute.string();
}

// "ftp://host/file", "smb://server/share", "mailto:someone@example.com": an address of a kind
// other than those handled.
bool looksLikeOtherAddress(const std::string& item)
{
    for (std::string_view scheme : {"mailto:", "tel:", "data:", "javascript:", "magnet:"}) {
        if (startsWithIgnoringCase(item, scheme))
            return true;
    }
    auto colon = item.find("://");
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(item[0])))
        return false;
    return std::all_of(item.begin(), item.begin() + static_cast<std::ptrdiff_t>(colon),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; });
}

std::variant<ShareSource, UsageError> sourceForItem(const std::string& item)
{
    if (item == "-")
        return ShareSource {ShareSource::Kind::standardInput, {}};
    if (startsWithIgnoringCase(item, "http://") || startsWithIgnoringCase(item, "https://")) {
        auto url = Url::parse(item);
        if (!url || !isWebLink(*url))
            return UsageError {commandText("not a valid web address: %s", item)};
        return ShareSource {ShareSource::Kind::webLink, item};
    }
    // A file may be called that too: only one that isn't there is taken for an address.
    std::error_code error;
    if (!startsWithIgnoringCase(item, "file:") && looksLikeOtherAddress(item) && !std::filesystem::exists(item, error))
        return UsageError {commandText("only http and https addresses can be shared: %s", item)};
    std::string path = item;
    if (startsWithIgnoringCase(item, "file:")) {
        auto url = Url::parse(item);
        if (!url || !(url->host().empty() || url->host() == "localhost") || url->path().empty())
            return UsageError {commandText("not a local file URL: %s", item)};
        path = url->path();
    }
    // A file that isn't there to share: unsharable, with its reason.
    if (path.empty())
        return ShareSource {ShareSource::Kind::unsharable, item, commandText("an empty argument is not something to share")};
    auto file = existingFile(item, path);
    if (auto* usage = std::get_if<UsageError>(&file))
        return ShareSource {ShareSource::Kind::unsharable, item, usage->message};
    return ShareSource {ShareSource::Kind::file, std::get<std::string>(file)};
}

constexpr OptionSpec kOptions[] = {
    {"text", true}, {"url", true}, {"clipboard", false, true}, {"no-gui"}, {"no-progress"},
};

// The reader's problem in this program's words.
UsageError usageErrorFor(const ArgumentProblem& problem)
{
    switch (problem.kind) {
    case ArgumentProblem::Kind::missingValue:
        if (problem.option == "--text")
            return {commandText("--text needs the text to share")};
        return {commandText("--url needs the address to share")};
    case ArgumentProblem::Kind::unexpectedValue:
        return {commandText("option %s takes no value", problem.option)};
    case ArgumentProblem::Kind::givenTwice:
        return {commandText("--clipboard may be given only once")};
    case ArgumentProblem::Kind::unknownOption:
        break;
    }
    return {commandText("unknown option: %s", problem.word)};
}

}  // namespace

std::variant<CommandLine, UsageError> parseCommandLine(const std::vector<std::string>& arguments)
{
    auto read = readArguments(arguments, kOptions);
    if (auto* problem = std::get_if<ArgumentProblem>(&read))
        return usageErrorFor(*problem);
    const auto& words = std::get<ReadArguments>(read);
    CommandLine line;
    line.help = words.help;
    line.version = words.version;
    if (line.help || line.version)
        return line;
    bool standardInputTaken = false;
    std::optional<UsageError> itemProblem;
    for (const auto& argument : words.arguments) {
        if (argument.isOperand()) {
            auto source = sourceForItem(argument.value);
            if (auto* usage = std::get_if<UsageError>(&source))
                return *usage;
            auto& item = std::get<ShareSource>(source);
            if (item.kind == ShareSource::Kind::unsharable && !itemProblem)
                itemProblem = UsageError {item.reason};
            if (item.kind == ShareSource::Kind::standardInput) {
                if (standardInputTaken)
                    return UsageError {commandText("\"-\" (standard input) may be given only once")};
                standardInputTaken = true;
            }
            line.sources.push_back(std::move(item));
        } else if (argument.option == "text") {
            line.sources.push_back({ShareSource::Kind::text, argument.value});
        } else if (argument.option == "url") {
            auto url = Url::parse(argument.value);
            if (!url || !isWebLink(*url))
                return UsageError {commandText("not a valid web address: %s", argument.value)};
            line.sources.push_back({ShareSource::Kind::webLink, argument.value});
        } else if (argument.option == "clipboard") {
            line.sources.push_back({ShareSource::Kind::clipboard, {}});
        } else if (argument.option == "no-gui") {
            line.noGui = true;
        } else if (argument.option == "no-progress") {
            line.noProgress = true;
        }
    }
    if (line.sources.empty())
        return UsageError {commandText("nothing to share: give a file, a web address, \"-\", --text, --url or --clipboard")};
    // One item that can't be shared is a command line that can't be used.
    if (itemProblem && line.sources.size() == 1)
        return *itemProblem;
    return line;
}

SharedFile sharedFile(const std::string& absolutePath)
{
    auto name = absolutePath.substr(absolutePath.rfind('/') + 1);
    if (name.empty())
        name = "shared";
    return SharedFile {absolutePath, std::move(name), mimeTypeForFile(absolutePath)};
}

std::vector<ShareItem> shareItems(const std::vector<ShareSource>& sources, const std::string& standardInput,
                                  const std::vector<ShareItem>& clipboard)
{
    std::vector<ShareItem> items;
    for (const auto& source : sources) {
        switch (source.kind) {
        case ShareSource::Kind::file:
            items.push_back({sharedFile(source.value), source.value});
            break;
        case ShareSource::Kind::webLink:
            if (auto url = Url::parse(source.value))
                items.push_back({WebLink {std::move(*url)}, source.value});
            break;
        case ShareSource::Kind::text:
            items.push_back({SharedText {source.value}, "--text"});
            break;
        case ShareSource::Kind::standardInput:
            items.push_back({SharedText {standardInput}, "-"});
            break;
        case ShareSource::Kind::clipboard:
            items.insert(items.end(), clipboard.begin(), clipboard.end());
            break;
        case ShareSource::Kind::unsharable:
            items.push_back({UnsharableItem {source.reason}, source.value});
            break;
        }
    }
    return items;
}

std::string usageText()
{
    return commandText(
        "Usage: vorn-share [--no-gui] [--no-progress] [--clipboard] [--text TEXT] [--url URL] [ITEM...]\n"
        "Send a file, a web link or a text to your Vorn account.\n"
        "\n"
        "  ITEM           a file (path or file:// URL), an http(s) address, or \"-\" for\n"
        "                 the text on standard input\n"
        "  --text TEXT    share TEXT as a chat message\n"
        "  --url URL      share URL as a web link\n"
        "  --clipboard    share what the clipboard holds (needs a display)\n"
        "  --no-gui       report in the terminal instead of a window\n"
        "  --no-progress  show no progress while a long upload runs\n"
        "  --help         show this help\n"
        "  --version      show the version\n"
        "\n"
        "Each item is sent in turn, in the order given. Exit status: 0 all sent,\n"
        "1 any not sent, 2 usage error, 130 cancelled.\n");
}

}  // namespace vorn
