#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace vorn {

// Reads one environment variable; nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;
const char* processEnvironment(const char* name);

// The TCP port a URL connects to: the one it names, else its scheme's (http 80, https 443).
// Nothing for a URL without an authority, a bad port or an unknown scheme without a port.
// The URL is read as libcurl reads it, not with vorn::Url: the port that matters is the one
// curl opens, and the same reading serves the proxy settings, which need not be URLs at all
// ("proxy:3128"). Where the two readers differ (an explicit port 0), no port is opened.
std::optional<std::uint16_t> urlPort(std::string_view url);

// The port of the proxy that libcurl takes from the environment for a URL with this scheme:
// "<scheme>_proxy" (upper case too, except HTTP_PROXY, which curl ignores), else all_proxy or
// ALL_PROXY. A proxy without a port is on 443 for https:// and 1080 for every other kind.
// no_proxy is not consulted: the port stays open even for hosts it exempts.
std::optional<std::uint16_t> proxyPort(std::string_view scheme, const EnvironmentLookup& environment = processEnvironment);

// The ports a service at `serviceUrl` needs: its own and its proxy's, each once.
std::vector<std::uint16_t> serviceConnectPorts(std::string_view serviceUrl,
                                               const EnvironmentLookup& environment = processEnvironment);

}  // namespace vorn
