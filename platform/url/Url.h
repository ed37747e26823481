#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// An absolute URL, parsed once. The text form is kept exactly as given so that a link
// shared by the user goes out unchanged.
class Url {
public:
    // Nothing for text that is not an absolute URL (an empty text never is).
    static std::optional<Url> parse(std::string_view text);
    // file:// URL of an absolute local path; the path is escaped as needed.
    static Url fromFilePath(std::string_view absolutePath);

    const std::string& absoluteString() const { return text_; }
    const std::string& scheme() const { return scheme_; }  // lower case
    const std::string& host() const { return host_; }  // empty for file URLs
    std::optional<int> port() const { return port_; }  // explicit port only
    bool isFileURL() const { return scheme_ == "file"; }
    bool isLoopbackHost() const;

    // Decoded path ("/a b/c.pdf"); for a file URL, the local path.
    const std::string& path() const { return path_; }
    // Last decoded path component; empty when the path ends in "/" or is empty.
    std::string lastPathComponent() const;
    // Extension of the last path component without the dot; empty when there is none.
    std::string pathExtension() const;

    // The URL with `component` appended to its path with exactly one "/" between them.
    Url appendingPathComponent(std::string_view component) const;

    bool operator==(const Url& other) const { return text_ == other.text_; }

private:
    std::string text_;
    std::string scheme_;
    std::string host_;
    std::optional<int> port_;
    std::string path_;
};

}  // namespace vorn
