#include "share/intake/CommandLine.h"

#include "share/session/Messages.h"

#include <algorithm>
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
    std::string path = item;
    if (startsWithIgnoringCase(item, "file:")) {
        auto url = Url::parse(item);
        if (!url || !(url->host().empty() || url->host() == "localhost") || url->path().empty())
            return UsageError {commandText("not a local file URL: %s", item)};
        path = url->path();
    }
    if (path.empty())
        return UsageError {commandText("an empty argument is not something to share")};
    auto file = existingFile(item, path);
    if (auto* usage = std::get_if<UsageError>(&file))
        return *usage;
    return ShareSource {ShareSource::Kind::file, std::get<std::string>(file)};
}

}  // namespace

std::variant<CommandLine, UsageError> parseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine line;
    bool optionsEnded = false;
    bool standardInputTaken = false;
    bool clipboardTaken = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        bool isOption = !optionsEnded && argument.size() > 1 && argument.front() == '-';
        if (!isOption) {
            auto source = sourceForItem(argument);
            if (auto* usage = std::get_if<UsageError>(&source))
                return *usage;
            auto& item = std::get<ShareSource>(source);
            if (item.kind == ShareSource::Kind::standardInput) {
                if (standardInputTaken)
                    return UsageError {commandText("\"-\" (standard input) may be given only once")};
                standardInputTaken = true;
            }
            line.sources.push_back(std::move(item));
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // "--text TEXT" and "--text=TEXT" both work, likewise for --url.
        std::string name = argument;
        std::optional<std::string> value;
        if (auto equals = argument.find('='); equals != std::string::npos && argument.starts_with("--")) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        auto takeValue = [&]() -> std::optional<std::string> {
            if (value)
                return value;
            if (index + 1 >= arguments.size())
                return std::nullopt;
            return arguments[++index];
        };
        if (name == "--text") {
            auto text = takeValue();
            if (!text)
                return UsageError {commandText("--text needs the text to share")};
            line.sources.push_back({ShareSource::Kind::text, *text});
        } else if (name == "--url") {
            auto text = takeValue();
            if (!text)
                return UsageError {commandText("--url needs the address to share")};
            auto url = Url::parse(*text);
            if (!url || !isWebLink(*url))
                return UsageError {commandText("not a valid web address: %s", *text)};
            line.sources.push_back({ShareSource::Kind::webLink, *text});
        } else if (value) {
            return UsageError {commandText("option %s takes no value", name)};
        } else if (name == "--clipboard") {
            if (clipboardTaken)
                return UsageError {commandText("--clipboard may be given only once")};
            clipboardTaken = true;
            line.sources.push_back({ShareSource::Kind::clipboard, {}});
        } else if (name == "--no-gui") {
            line.noGui = true;
        } else if (name == "--no-progress") {
            line.noProgress = true;
        } else if (name == "--help" || name == "-h") {
            line.help = true;
        } else if (name == "--version") {
            line.version = true;
        } else {
            return UsageError {commandText("unknown option: %s", argument)};
        }
    }
    if (line.sources.empty() && !line.help && !line.version)
        return UsageError {commandText("nothing to share: give a file, a web address, \"-\", --text, --url or --clipboard")};
    return line;
}

std::vector<std::shared_ptr<ItemProvider>> makeProviders(const std::vector<ShareSource>& sources,
                                                         const std::string& standardInput,
                                                         const std::vector<std::shared_ptr<ItemProvider>>& clipboard)
{
    std::vector<std::shared_ptr<ItemProvider>> providers;
    for (const auto& source : sources) {
        switch (source.kind) {
        case ShareSource::Kind::file:
            providers.push_back(makeFileProvider(source.value));
            break;
        case ShareSource::Kind::webLink:
            if (auto url = Url::parse(source.value))
                providers.push_back(makeWebLinkProvider(*url));
            break;
        case ShareSource::Kind::text:
            providers.push_back(makeTextProvider(source.value));
            break;
        case ShareSource::Kind::standardInput:
            providers.push_back(makeTextProvider(standardInput));
            break;
        case ShareSource::Kind::clipboard:
            providers.insert(providers.end(), clipboard.begin(), clipboard.end());
            break;
        }
    }
    return providers;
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
        "The first item that can be sent is sent; the others are named on standard\n"
        "error. Exit status: 0 sent, 1 not sent, 2 usage error.\n");
}

}  // namespace vorn
