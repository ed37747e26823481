#include "platform/confine/Confinement.h"
#include "platform/confine/ConnectPorts.h"
#include "tests/confine/ConfinedChild.h"
#include "tests/support/Facility.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace vorn {
namespace {

// A loopback HTTP server that answers every request with its own name and the target it got.
// It listens from construction but serves only once started, after the confined child is
// forked: the child's connections wait in the backlog until then.
class Server {
public:
    explicit Server(std::string name)
        : name_(std::move(name))
    {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            response.set_content(name_ + " " + request.target, "text/plain");
        });
        port_ = static_cast<std::uint16_t>(server_.bind_to_any_port("127.0.0.1"));
    }
    ~Server()
    {
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }
    // Returns once the server runs: httplib's stop() does nothing before that, and a test that
    // ended quickly would then wait forever for the thread it could not stop.
    void start()
    {
        if (thread_.joinable())
            return;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::uint16_t port() const { return port_; }

private:
    std::string name_;
    httplib::Server server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

struct Fetched {
    CURLcode code = CURLE_OK;
    std::string body;
};

Fetched fetch(const std::string& url)
{
    Fetched fetched;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched.body);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t size, void* body) {
            static_cast<std::string*>(body)->append(data, size);
            return size;
        });
    fetched.code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return fetched;
}

class ConfinedCurl : public ::testing::Test {
protected:
    void SetUp() override
    {
        VORN_NEEDS("landlock-4", landlockAbi() >= 4, "Landlock ABI 4 for network rules: " + availableConfinement());
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            ::unsetenv(name);
    }
    ConfinementRequest request_;
};

// The service is reached by name (hosts file, name service switch), and the trust store
// still loads: a TLS attempt fails at the handshake with a plain HTTP server, not before.
TEST_F(ConfinedCurl, ReachesTheServiceByNameAndLoadsTheTrustStore)
{
    Server service("service");
    std::string url = "http://localhost:" + std::to_string(service.port()) + "/ping";
    request_.tcpConnectPorts = serviceConnectPorts(url);
    std::string findings = inConfinedChild(
        request_,
        [&](const ConfinementResult& result, Findings& found) {
            found.expect(result.networkConfined, result.description);
            Fetched fetched = fetch(url);
            found.expect(fetched.code == CURLE_OK && fetched.body == "service /ping",
                         std::string("plain fetch: ") + curl_easy_strerror(fetched.code) + " " + fetched.body);
            Fetched secure = fetch("https://localhost:" + std::to_string(service.port()) + "/ping");
            found.expect(secure.code == CURLE_SSL_CONNECT_ERROR, std::string("TLS fetch: ") + curl_easy_strerror(secure.code));
        },
        {}, [&] { service.start(); });
    EXPECT_EQ(findings, "");
}

TEST_F(ConfinedCurl, GoesThroughTheEnvironmentsProxyOnlyWhenItsPortIsOpen)
{
    struct Case {
        bool proxyPortOpen;
        CURLcode code;
    } cases[] = {
        {true, CURLE_OK},
        {false, CURLE_COULDNT_CONNECT},
    };
    for (const Case& c : cases) {
        // Fresh servers for every case: none of their threads may run when the child forks.
        Server service("service");
        Server proxy("proxy");
        // The service's host never resolves: only the proxy sees it.
        std::string url = "http://vault.invalid:" + std::to_string(service.port()) + "/ping";
        ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
        request_.tcpConnectPorts = c.proxyPortOpen ? serviceConnectPorts(url) : std::vector<std::uint16_t> {*urlPort(url)};
        std::string findings = inConfinedChild(
            request_,
            [&](const ConfinementResult&, Findings& found) {
                Fetched fetched = fetch(url);
                found.expect(fetched.code == c.code, std::string("fetch: ") + curl_easy_strerror(fetched.code));
                if (c.code == CURLE_OK)
                    found.expect(fetched.body == "proxy " + url, "body: " + fetched.body);
            },
            {},
            [&] {
                service.start();
                proxy.start();
            });
        EXPECT_EQ(findings, "") << (c.proxyPortOpen ? "proxy port open" : "proxy port closed");
        ::unsetenv("http_proxy");
    }
}

}  // namespace
}  // namespace vorn
