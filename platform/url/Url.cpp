#include "platform/url/Url.h"

#include "platform/base/Owned.h"

#include <arpa/inet.h>
#include <glib.h>

#include <algorithm>

namespace vorn {

namespace {

using GString_ = Owned<char, g_free>;

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return text;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::string owned(text);
    GError* error = nullptr;
    GUri* uri = g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, &error);
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    Url url;
    url.text_ = std::move(owned);
    url.scheme_ = lowered(g_uri_get_scheme(uri));
    if (const char* host = g_uri_get_host(uri))
        url.host_ = lowered(host);
    if (g_uri_get_port(uri) > 0)
        url.port_ = g_uri_get_port(uri);
    GString_ decoded(g_uri_unescape_string(g_uri_get_path(uri), nullptr));
    url.path_ = decoded ? decoded.get() : g_uri_get_path(uri);
    g_uri_unref(uri);
    return url;
}

Url Url::fromFilePath(std::string_view absolutePath)
{
    std::string path(absolutePath);
    GString_ escaped(g_uri_escape_string(path.c_str(), "/", FALSE));
    Url url;
    url.text_ = std::string("file://") + escaped.get();
    url.scheme_ = "file";
    url.path_ = std::move(path);
    return url;
}

bool Url::isLoopbackHost() const
{
    std::string host = host_;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host == "localhost" || host == "::1")
        return true;
    // Only the literal IPv4 loopback range; names other than localhost are not trusted.
    in_addr address {};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

std::string Url::lastPathComponent() const
{
    auto slash = path_.rfind('/');
    return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

std::string Url::pathExtension() const
{
    std::string name = lastPathComponent();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return name.substr(dot + 1);
}

Url Url::appendingPathComponent(std::string_view component) const
{
    // Query and fragment stay after the path, as a URL's own rules want.
    std::string head = text_;
    std::string tail;
    auto cut = head.find_first_of("?#", head.find("://") == std::string::npos ? 0 : head.find("://") + 3);
    if (cut != std::string::npos) {
        tail = head.substr(cut);
        head.erase(cut);
    }
    std::string piece(component);
    while (!piece.empty() && piece.front() == '/')
        piece.erase(piece.begin());
    if (head.empty() || head.back() != '/')
        head += '/';
    auto joined = parse(head + piece + tail);
    return joined ? *joined : *this;
}

}  // namespace vorn
