/*
 * Works out which TCP ports the share tool must be able to connect to, from the service's URL and
 * the proxy settings in the environment. parseAuthority() reads both kinds of text; urlPort() and
 * proxyPort() then apply their own defaults when no port is named. serviceConnectPorts() joins the
 * two answers. Text that cannot be read yields no port rather than a guess.
 */
#include "platform/confine/ConnectPorts.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace vorn {
namespace {

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    // The unsigned char parameter matters: tolower() is undefined for the negative values a plain
    // char may hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

std::string upperCase(std::string_view text)
{
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper;
}

// An empty port with valid set means none was named and the caller may use a default; valid false
// means the text must not be used at all.
struct Authority {
    std::string scheme;  // lower case; empty when the text has none
    std::optional<std::uint16_t> port;
    bool valid = true;
};

// Splits "scheme://user:pw@host:port/path" far enough to know the scheme and the port.
Authority parseAuthority(std::string_view text, bool schemeRequired)
{
    Authority result;
    std::size_t separator = text.find("://");
    if (separator != std::string_view::npos) {
        result.scheme = lowerCase(text.substr(0, separator));
        text.remove_prefix(separator + 3);
    } else if (schemeRequired) {
        result.valid = false;
        return result;
    }
    text = text.substr(0, text.find_first_of("/?#"));
    if (std::size_t at = text.rfind('@'); at != std::string_view::npos)
        text.remove_prefix(at + 1);
    // An IPv6 address holds colons of its own, so it is removed before the search for the port:
    // "[::1]:8080" becomes ":8080". Anything but a colon after the bracket is invalid.
    if (!text.empty() && text.front() == '[') {
        std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            result.valid = false;
            return result;
        }
        text.remove_prefix(close + 1);
        if (!text.empty() && text.front() != ':') {
            result.valid = false;
            return result;
        }
    }
    std::size_t colon = text.rfind(':');
    // Both "host" and "host:" count as valid without a port.
    if (colon == std::string_view::npos || colon + 1 == text.size())
        return result;
    std::string_view digits = text.substr(colon + 1);
    // At most five digits keeps the number within 99999, so strtoul() cannot overflow; the range
    // check below then refuses 0 and 65536 to 99999.
    if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        result.valid = false;
        return result;
    }
    unsigned long port = std::strtoul(std::string(digits).c_str(), nullptr, 10);
    if (port == 0 || port > 65535) {
        result.valid = false;
        return result;
    }
    result.port = static_cast<std::uint16_t>(port);
    return result;
}

// The first variable that is set wins, even when it is empty, so an empty https_proxy hides
// all_proxy. For "https" the order is https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY.
const char* proxySetting(std::string_view scheme, const EnvironmentLookup& environment)
{
    std::string name = lowerCase(scheme) + "_proxy";
    if (const char* value = environment(name.c_str()))
        return value;
    // A CGI program gets the request's "Proxy:" header as HTTP_PROXY, so curl never reads it.
    if (name != "http_proxy") {
        if (const char* value = environment(upperCase(name).c_str()))
            return value;
    }
    if (const char* value = environment("all_proxy"))
        return value;
    return environment("ALL_PROXY");
}

}  // namespace

const char* processEnvironment(const char* name)
{
    return std::getenv(name);
}

std::optional<std::uint16_t> urlPort(std::string_view url)
{
    Authority authority = parseAuthority(url, true);
    if (!authority.valid)
        return std::nullopt;
    if (authority.port)
        return authority.port;
    if (authority.scheme == "http")
        return 80;
    if (authority.scheme == "https")
        return 443;
    return std::nullopt;
}

std::optional<std::uint16_t> proxyPort(std::string_view scheme, const EnvironmentLookup& environment)
{
    const char* setting = proxySetting(scheme, environment);
    // An empty setting turns the proxy off, as it does for curl.
    if (!setting || !*setting)
        return std::nullopt;
    Authority proxy = parseAuthority(setting, false);
    if (!proxy.valid)
        return std::nullopt;
    // The empty entry admits settings without a scheme, such as "proxy:3128". A scheme outside
    // this list gives no port, even when the setting names one.
    static constexpr std::string_view kProxySchemes[] = {"", "http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (std::find(std::begin(kProxySchemes), std::end(kProxySchemes), proxy.scheme) == std::end(kProxySchemes))
        return std::nullopt;
    if (proxy.port)
        return proxy.port;
    return static_cast<std::uint16_t>(proxy.scheme == "https" ? 443 : 1080);
}

std::vector<std::uint16_t> serviceConnectPorts(std::string_view serviceUrl, const EnvironmentLookup& environment)
{
    std::vector<std::uint16_t> ports;
    if (std::optional<std::uint16_t> port = urlPort(serviceUrl))
        ports.push_back(*port);
    std::string scheme = lowerCase(serviceUrl.substr(0, serviceUrl.find("://")));
    if (std::optional<std::uint16_t> port = proxyPort(scheme, environment);
        port && std::find(ports.begin(), ports.end(), *port) == ports.end())
        ports.push_back(*port);
    return ports;
}

}  // namespace vorn
