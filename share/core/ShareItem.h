#pragma once

#include "platform/jpeg/Jpeg.h"
#include "platform/url/Url.h"

#include <string>
#include <string_view>
#include <variant>

namespace vorn {

// Raw bytes: file contents, request and response bodies.
using Bytes = std::string;

// What a user can share, each decided once, where the input is read.

// What follows the last dot of a path's last component: "pdf" for "/a/b.pdf"; nothing for a
// name without a dot, a dot file (".bashrc") or a name that ends in a dot.
inline std::string extensionOf(std::string_view path)
{
    auto name = path.substr(path.rfind('/') + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return std::string(name.substr(dot + 1));
}

// A local regular file, with the MIME type shared-mime-info gives it (from the name, then the
// content) when it was handed over.
struct SharedFile {
    std::string path;  // absolute
    std::string name;  // the name it is sent under: the path's last component
    std::string mimeType;

    bool isAudio() const { return mimeType.starts_with("audio/"); }
    bool isImage() const { return mimeType.starts_with("image/"); }
};

// An http or https address with a host.
struct WebLink {
    Url url;
};

// A text: given on the command line, read from standard input or the clipboard.
struct SharedText {
    std::string text;
};

// The pixels of a picture on the clipboard.
struct SharedImage {
    ImageValue image;
};

// Something named among several items that can't be shared (a missing file, a folder): it
// keeps its place in the share, which reports it as not sent, and why.
struct UnsharableItem {
    std::string reason;
};

using ShareContent = std::variant<SharedFile, WebLink, SharedText, SharedImage, UnsharableItem>;

// One thing handed to the share tool, with the name the user knows it by: the path or
// address given, "-", "--text", or, from the clipboard, the file or "--clipboard".
struct ShareItem {
    ShareContent content;
    std::string label;
};

}  // namespace vorn
