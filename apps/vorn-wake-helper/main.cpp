// vorn-wake-helper: serves the three wake operations to the host application, and to no other
// program, on a Unix socket named after its service. Started by systemd, which passes the
// socket; started by hand it binds its own.
//
//   vorn-wake-helper [--socket PATH] [--table PATH] [--rtc PATH] [--anchor ROOT.pem]
//   vorn-wake-helper --version
//
// Nothing is logged. A helper that cannot start says why on stderr and exits 1 (2 for bad
// arguments).

#include "platform/codesign/CodeSigningPolicy.h"
#include "platform/codesign/HostRequirement.h"
#include "platform/scheduler/FileScheduler.h"
#include "wakehelper/Listener.h"
#include "wakehelper/ListenerDelegate.h"
#include "wakehelper/WireFormat.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The bundle information, in a section of its own so that it can be read from the file
// without running it: readelf -p .vorn.bundle vorn-wake-helper
[[gnu::used, gnu::section(".vorn.bundle")]] constexpr char kBundleInformation[]
    = "vorn-wake-helper " VORN_VERSION
      "\n"
      "bundle identifier: ai.quintrel.VornMac.WakeHelper\n"
      "bundle name: VornWakeHelper\n"
      "executable name: VornWakeHelper\n"
      "development region: en\n";

constexpr std::string_view kUsage
    = "usage: vorn-wake-helper [--socket PATH] [--table PATH] [--rtc PATH] [--anchor ROOT.pem]\n"
      "       vorn-wake-helper --version\n";

struct Options {
    std::filesystem::path socket = vorn::kWakeHelperSocketPath;
    std::filesystem::path table = vorn::FileScheduler::kDefaultTablePath;
    std::filesystem::path rtc = vorn::RtcAlarm::kDefaultPath;
    std::filesystem::path anchor = vorn::hostAnchorCertificatePath();
    bool version = false;
};

int usageError(const std::string& message)
{
    std::fprintf(stderr, "vorn-wake-helper: %s\n%.*s", message.c_str(), static_cast<int>(kUsage.size()), kUsage.data());
    return 2;
}

// --name VALUE or --name=VALUE, each at most once.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error)
{
    Options options;
    std::map<std::string, std::filesystem::path*> paths
        = {{"socket", &options.socket}, {"table", &options.table}, {"rtc", &options.rtc}, {"anchor", &options.anchor}};
    std::map<std::string, bool> given;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--version") {
            options.version = true;
            continue;
        }
        const std::size_t equals = word.find('=');
        const std::string name
            = word.rfind("--", 0) == 0 ? word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2) : "";
        auto path = paths.find(name);
        if (path == paths.end()) {
            error = "unknown argument " + word;
            return std::nullopt;
        }
        if (given[name]) {
            error = "--" + name + " given twice";
            return std::nullopt;
        }
        given[name] = true;
        std::string value;
        if (equals != std::string::npos)
            value = word.substr(equals + 1);
        else if (i + 1 < argc)
            value = argv[++i];
        if (value.empty()) {
            error = "--" + name + " needs a path";
            return std::nullopt;
        }
        *path->second = value;
    }
    return options;
}

int cannotStart(const std::string& why)
{
    std::fprintf(stderr, "vorn-wake-helper: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string error;
    auto options = parseOptions(argc, argv, error);
    if (!options)
        return usageError(error);
    if (options->version) {
        std::fputs(kBundleInformation, stdout);
        return 0;
    }
    // A client that hangs up before its reply must not end the helper.
    std::signal(SIGPIPE, SIG_IGN);

    auto requirement = vorn::CodeSigningPolicy::make(vorn::hostRequirementText(), options->anchor);
    if (!requirement)
        return cannotStart(requirement.error());
    auto scheduler = std::make_shared<vorn::FileScheduler>(options->table, options->rtc);
    // The RTC keeps one alarm: after a wake has fired, the next one is armed only from here.
    (void)scheduler->rearmWakeAlarm();

    auto listening = vorn::Listener::forService(options->socket);
    if (!listening)
        return cannotStart(listening.error());
    std::unique_ptr<vorn::Listener> listener = std::move(*listening);
    listener->setConnectionCodeSigningRequirement(std::move(*requirement));
    static vorn::ListenerDelegate delegate(scheduler);
    listener->setDelegate(&delegate);
    listener->resume();
    return listener->run();
}
