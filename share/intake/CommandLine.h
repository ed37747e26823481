#pragma once

#include "share/core/ShareItem.h"

#include <string>
#include <variant>
#include <vector>

namespace vorn {

// One thing to share, named on the command line, in the order it was given.
struct ShareSource {
    enum class Kind { file, webLink, text, standardInput, clipboard, unsharable };
    Kind kind;
    // The absolute path, the URL text or the text itself; for an unsharable item, the
    // argument as given; empty for the others.
    std::string value;
    // Why an unsharable item can't be shared.
    std::string reason {};

    bool operator==(const ShareSource&) const = default;
};

struct CommandLine {
    bool noGui = false;
    bool noProgress = false;
    bool help = false;
    bool version = false;
    std::vector<ShareSource> sources;
};

struct UsageError {
    std::string message;
};

// Reads `vorn-share [--no-gui] [--no-progress] [--clipboard] [--text TEXT] [--url URL] [ITEM...]`
// (arguments without the program name). An ITEM is an existing file (a path or a local
// file:// URL), an http(s) URL, or "-" for the text on standard input; the value of
// --url, too, must be an http(s) URL with a host. Anything else is a usage error, found
// before anything is read or sent; except that among several items, a file that can't be
// shared (a missing file, a folder) is kept in its place as unsharable, so that the others
// are still shared and it is reported as not sent.
std::variant<CommandLine, UsageError> parseCommandLine(const std::vector<std::string>& arguments);

// A local regular file as an item: its absolute path, its name, its MIME type.
SharedFile sharedFile(const std::string& absolutePath);

// The items the sources stand for, in order, each labelled with the name the user gave it:
// `standardInput` is the text that "-" stands for, and `clipboard` the items the clipboard
// gave, which take the place of --clipboard.
std::vector<ShareItem> shareItems(const std::vector<ShareSource>& sources, const std::string& standardInput,
                                  const std::vector<ShareItem>& clipboard = {});

std::string usageText();

}  // namespace vorn
