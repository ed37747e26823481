#include "platform/confine/ConnectPorts.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdlib>
#include <map>
#include <string>

namespace vorn {
namespace {

using Environment = std::map<std::string, std::string>;

EnvironmentLookup lookupIn(const Environment& environment)
{
    return [&environment](const char* name) -> const char* {
        auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
}

TEST(UrlPort, NamedPortElseTheSchemes)
{
    struct Case {
        const char* url;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"http://127.0.0.1:8080/api", 8080},
        {"https://vault.example", 443},
        {"HTTPS://vault.example/x", 443},
        {"http://vault.example?x=1", 80},
        {"http://user:pa:ss@vault.example:81/", 81},
        {"http://[::1]:9000/", 9000},
        {"http://[::1]/", 80},
        {"http://vault.example:/", 80},
        {"ftp://files.example", std::nullopt},
        {"ftp://files.example:21", 21},
        {"http://vault.example:0/", std::nullopt},
        {"http://vault.example:65536/", std::nullopt},
        {"http://vault.example:80a/", std::nullopt},
        {"http://[::1/", std::nullopt},
        {"vault.example:443", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(urlPort(c.url), c.port) << c.url;
}

TEST(ProxyPort, ReadsTheVariablesCurlReadsInItsOrder)
{
    struct Case {
        const char* scheme;
        Environment environment;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"https", {}, std::nullopt},
        {"https", {{"https_proxy", "http://proxy:3128"}}, 3128},
        {"https", {{"HTTPS_PROXY", "proxy:3129"}}, 3129},
        {"https", {{"https_proxy", "proxy:1"}, {"HTTPS_PROXY", "proxy:2"}}, 1},
        {"https", {{"http_proxy", "proxy:3128"}}, std::nullopt},
        {"http", {{"http_proxy", "proxy:3128"}}, 3128},
        {"http", {{"HTTP_PROXY", "proxy:3128"}}, std::nullopt},
        {"http", {{"HTTP_PROXY", "proxy:3128"}, {"ALL_PROXY", "proxy:9"}}, 9},
        {"https", {{"all_proxy", "socks5h://proxy:1081"}, {"ALL_PROXY", "proxy:9"}}, 1081},
        {"https", {{"https_proxy", ""}, {"ALL_PROXY", "proxy:9"}}, std::nullopt},
        {"https", {{"https_proxy", "http://proxy"}}, 1080},
        {"https", {{"https_proxy", "proxy"}}, 1080},
        {"https", {{"https_proxy", "https://proxy"}}, 443},
        {"https", {{"https_proxy", "socks5://proxy"}}, 1080},
        {"https", {{"https_proxy", "http://user:secret@proxy:8888/"}}, 8888},
        {"https", {{"https_proxy", "http://[::1]:3128"}}, 3128},
        {"https", {{"https_proxy", "gopher://proxy:70"}}, std::nullopt},
        {"https", {{"https_proxy", "proxy:99999"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& [name, value] : c.environment)
            shown += name + "=" + value + " ";
        EXPECT_EQ(proxyPort(c.scheme, lookupIn(c.environment)), c.port) << c.scheme << " with " << shown;
    }
}

TEST(ServiceConnectPorts, ServiceAndProxyEachOnce)
{
    Environment environment {{"https_proxy", "http://proxy:3128"}};
    EXPECT_EQ(serviceConnectPorts("https://vault.example", lookupIn(environment)), (std::vector<std::uint16_t> {443, 3128}));
    Environment samePort {{"http_proxy", "http://proxy:8080"}};
    EXPECT_EQ(serviceConnectPorts("http://vault.example:8080", lookupIn(samePort)), (std::vector<std::uint16_t> {8080}));
    EXPECT_EQ(serviceConnectPorts("http://127.0.0.1:5000/", lookupIn({})), (std::vector<std::uint16_t> {5000}));
}

// The port libcurl itself opens its first connection to, with the proxy variables of the
// process environment: the socket is refused, so nothing leaves the machine.
std::uint16_t portCurlConnectsTo(const char* url)
{
    struct Seen {
        std::uint16_t port = 0;
    } seen;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &seen);
    curl_easy_setopt(
        curl, CURLOPT_OPENSOCKETFUNCTION, +[](void* data, curlsocktype, curl_sockaddr* address) -> curl_socket_t {
            auto* seen = static_cast<Seen*>(data);
            if (seen->port == 0 && address->family == AF_INET) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
                seen->port = ntohs(in->sin_port);
            }
            return CURL_SOCKET_BAD;
        });
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return seen.port;
}

TEST(ProxyPort, AgreesWithLibcurl)
{
    const char* variables[]
        = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
    struct Case {
        const char* url;
        Environment environment;
    } cases[] = {
        {"http://127.0.0.1:5000/", {}},
        {"http://127.0.0.1:5000/", {{"http_proxy", "127.0.0.1:3128"}}},
        {"http://127.0.0.1:5000/", {{"HTTP_PROXY", "127.0.0.1:3128"}}},
        {"http://127.0.0.1:5000/", {{"ALL_PROXY", "http://127.0.0.1"}}},
        {"https://127.0.0.1/", {{"HTTPS_PROXY", "http://127.0.0.1:3129"}}},
        {"https://127.0.0.1/", {{"https_proxy", "https://127.0.0.1"}}},
        {"https://127.0.0.1/", {{"all_proxy", "socks5://127.0.0.1"}, {"ALL_PROXY", "127.0.0.1:7"}}},
    };
    for (const Case& c : cases) {
        for (const char* name : variables)
            ::unsetenv(name);
        for (const auto& [name, value] : c.environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::string url = c.url;
        std::optional<std::uint16_t> expected = proxyPort(url.substr(0, url.find("://")));
        if (!expected)
            expected = urlPort(url);
        EXPECT_EQ(portCurlConnectsTo(c.url), expected.value_or(0)) << c.url << " " << c.environment.size();
    }
    for (const char* name : variables)
        ::unsetenv(name);
}

}  // namespace
}  // namespace vorn
