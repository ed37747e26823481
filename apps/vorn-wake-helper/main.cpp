// vorn-wake-helper: serves the three wake operations to the host application, and to no other
// program, on a Unix socket named after its service. Started by systemd, which passes the
// socket; started by hand it binds its own.
//
//   vorn-wake-helper [--socket PATH] [--table PATH] [--rtc PATH] [--anchor ROOT.pem]
//   vorn-wake-helper --version | --help
//
// Nothing is logged. A helper that cannot start says why on stderr and exits 1 (2 for bad
// arguments).

#include "platform/cli/ProgramArguments.h"
#include "platform/cli/Version.h"
#include "platform/codesign/CodeSigningPolicy.h"
#include "platform/codesign/HostRequirement.h"
#include "platform/scheduler/FileScheduler.h"
#include "wakehelper/Listener.h"
#include "wakehelper/ListenerDelegate.h"
#include "wakehelper/SignatureCheckChild.h"
#include "wakehelper/WireFormat.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <unistd.h>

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
      "       vorn-wake-helper --version\n"
      "       vorn-wake-helper --help\n";

constexpr const char* kProgram = "vorn-wake-helper";

struct Options {
    std::filesystem::path socket = vorn::kWakeHelperSocketPath;
    std::filesystem::path table = vorn::FileScheduler::kDefaultTablePath;
    std::filesystem::path rtc = vorn::RtcAlarm::kDefaultPath;
    std::filesystem::path anchor = vorn::hostAnchorCertificatePath();
};

constexpr vorn::OptionSpec kOptions[]
    = {{"socket", true, true}, {"table", true, true}, {"rtc", true, true}, {"anchor", true, true}};

std::string problemText(const vorn::ArgumentProblem& problem)
{
    switch (problem.kind) {
    case vorn::ArgumentProblem::Kind::missingValue:
        return problem.option + " needs a path";
    case vorn::ArgumentProblem::Kind::unknownOption:
        return "unknown argument " + problem.word;
    default:
        return vorn::describeProblem(problem);
    }
}

// Each path as --name PATH or --name=PATH, at most once; no operands.
std::variant<Options, std::string> optionsOf(const std::vector<vorn::Argument>& arguments)
{
    Options options;
    std::map<std::string, std::filesystem::path*> paths
        = {{"socket", &options.socket}, {"table", &options.table}, {"rtc", &options.rtc}, {"anchor", &options.anchor}};
    for (const auto& argument : arguments) {
        if (argument.isOperand())
            return "unknown argument " + argument.value;
        if (argument.value.empty())
            return "--" + argument.option + " needs a path";
        *paths.at(argument.option) = argument.value;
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
    // --version prints the bundle information, whose first line is "vorn-wake-helper VERSION".
    const vorn::Program program {kProgram, std::string(kUsage), kBundleInformation, problemText};
    auto taken = vorn::takeArguments(program, std::vector<std::string>(argv + 1, argv + argc), kOptions);
    if (const int* status = std::get_if<int>(&taken))
        return *status;
    auto parsed = optionsOf(std::get<std::vector<vorn::Argument>>(taken));
    if (auto* message = std::get_if<std::string>(&parsed))
        return vorn::usageFailure(kProgram, *message);
    const Options* options = &std::get<Options>(parsed);
    std::string error;
    // A client that hangs up before its reply must not end the helper.
    std::signal(SIGPIPE, SIG_IGN);

    auto requirement = vorn::CodeSigningPolicy::make(vorn::hostRequirementText(), options->anchor);
    if (!requirement)
        return cannotStart(requirement.error());
    // Callers' signatures are read by a child that has given up root; without its account
    // the helper does not serve at all rather than read them as root.
    auto checker = vorn::checkerAccountFor(VORN_CHECKER_USER, ::geteuid());
    if (!checker)
        return cannotStart(checker.error());
    // Callers in any other user namespace are refused; without knowing it, nobody is served.
    auto systemNamespace = vorn::initialUserNamespace();
    if (!systemNamespace)
        return cannotStart(systemNamespace.error());
    auto scheduler = std::make_shared<vorn::FileScheduler>(options->table, options->rtc);
    // The RTC keeps one alarm: after a wake has fired, the next one is armed only from here.
    (void)scheduler->rearmWakeAlarm();

    auto listening = vorn::Listener::forService(options->socket);
    if (!listening)
        return cannotStart(listening.error());
    std::unique_ptr<vorn::Listener> listener = std::move(*listening);
    listener->setConnectionCodeSigningRequirement(
        vorn::SignatureCheckChild(std::move(*requirement),
                                  vorn::SignatureCheckChild::Options {*checker, std::chrono::seconds(20), {}}),
        *systemNamespace);
    static vorn::ListenerDelegate delegate(scheduler);
    listener->setDelegate(&delegate);
    listener->resume();
    return listener->run();
}
