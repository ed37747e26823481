// vorn-devservice: a local stand-in for the service the share tool sends to.

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

#include "devservice/DevService.h"
#include "devservice/FaultTable.h"
#include "platform/cli/ProgramArguments.h"

namespace {

constexpr const char* usage
    = "usage: vorn-devservice [--token TOKEN | --token-file PATH] [--port N] [--base-path PATH]\n"
      "                       [--inbox DIR] [--test-control]\n"
      "\n"
      "Serves POST chat, upload, meetings/upload and attachments on 127.0.0.1 for the one bearer\n"
      "token given (or taken from VORN_DEVSERVICE_TOKEN), keeps what arrives in the inbox folder\n"
      "and lists it at GET <base>inbox. Prints its base URL on the first line of standard output.\n"
      "\n"
      "  --token TOKEN       the bearer token to let in\n"
      "  --token-file PATH   read the token from a file (first line), keeping it off the command line\n"
      "  --port N            port to listen on (default 0: any free port)\n"
      "  --base-path PATH    path prefix of every route (default /)\n"
      "  --inbox DIR         where to keep requests and files (default: a new folder under $TMPDIR)\n"
      "  --test-control      offer POST <base>_control to make answers fail on purpose\n";

constexpr const char* kProgram = "vorn-devservice";

constexpr vorn::OptionSpec kOptions[] = {
    {"token", true}, {"token-file", true}, {"port", true}, {"base-path", true}, {"inbox", true}, {"test-control"},
};

// What stops it after the command line was taken.
int fail(const std::string& message)
{
    std::cerr << kProgram << ": " << message << '\n';
    return 2;
}

int usageError(const std::string& message)
{
    return vorn::usageFailure(kProgram, message);
}

bool validToken(const std::string& token)
{
    if (token.empty())
        return false;
    for (char c : token) {
        if (c < 0x21 || c > 0x7e)
            return false;
    }
    return true;
}

std::optional<std::string> readTokenFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line;
}

std::optional<std::filesystem::path> makeTemporaryInbox()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vorn-devservice-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return std::nullopt;
    return std::filesystem::path(pattern);
}

}  // namespace

int main(int argc, char** argv)
{
    vorn::devservice::DevServiceConfig config;
    std::optional<std::string> token;
    std::optional<std::string> tokenFile;
    std::string basePath = "/";
    std::string inboxDir;

    auto taken = vorn::takeArguments({kProgram, std::string(usage) + "\n" + vorn::devservice::controlHelp()},
                                     std::vector<std::string>(argv + 1, argv + argc), kOptions);
    if (const int* status = std::get_if<int>(&taken))
        return *status;
    for (const auto& argument : std::get<std::vector<vorn::Argument>>(taken)) {
        const std::string& value = argument.value;
        if (argument.isOperand())
            return usageError("unknown option " + value);
        if (argument.option == "test-control") {
            config.testControl = true;
        } else if (argument.option == "token") {
            token = value;
        } else if (argument.option == "token-file") {
            tokenFile = value;
        } else if (argument.option == "port") {
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), config.port);
            if (error != std::errc() || end != value.data() + value.size() || config.port < 0 || config.port > 65535)
                return usageError("--port needs a number from 0 to 65535");
        } else if (argument.option == "base-path") {
            basePath = value;
        } else {
            inboxDir = value;
        }
    }

    if (token && tokenFile)
        return usageError("give --token or --token-file, not both");
    if (tokenFile) {
        token = readTokenFile(*tokenFile);
        if (!token)
            return fail("cannot read the token file " + *tokenFile);
    }
    if (!token) {
        if (const char* fromEnvironment = std::getenv("VORN_DEVSERVICE_TOKEN"))
            token = fromEnvironment;
    }
    if (!token)
        return usageError("no token: give --token, --token-file or VORN_DEVSERVICE_TOKEN");
    if (!validToken(*token))
        return usageError("the token must be non-empty printable ASCII without spaces");
    config.token = *token;

    auto normalized = vorn::devservice::normalizeBasePath(basePath);
    if (!normalized)
        return usageError("--base-path may hold only letters, digits, \".\", \"_\", \"~\", \"-\" and single \"/\"");
    config.basePath = *normalized;

    if (inboxDir.empty()) {
        auto made = makeTemporaryInbox();
        if (!made)
            return fail(std::string("cannot make an inbox folder: ") + std::strerror(errno));
        config.inboxDir = *made;
    } else {
        config.inboxDir = inboxDir;
    }

    // Signals are taken by sigtimedwait below; every thread started later inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<vorn::devservice::DevService> service;
    try {
        service = std::make_unique<vorn::devservice::DevService>(config);
    } catch (const std::exception& error) {
        return fail(std::string("cannot open the inbox: ") + error.what());
    }
    if (!service->bind())
        return fail("cannot listen on 127.0.0.1 port " + std::to_string(config.port));

    std::cout << service->baseUrl() << std::endl;
    std::cerr << "vorn-devservice: inbox " << config.inboxDir.string() << '\n';

    std::atomic<bool> serverEnded = false;
    std::thread server([&] {
        service->run();
        serverEnded = true;
    });

    timespec poll {0, 200'000'000};
    bool signalled = false;
    while (!serverEnded) {
        if (sigtimedwait(&stopSignals, nullptr, &poll) > 0) {
            signalled = true;
            break;
        }
    }
    service->stop();

    // A client in the middle of sending a body holds its worker until its read times out;
    // shutdown does not wait for it.
    for (int waited = 0; waited < 20 && !serverEnded; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!serverEnded) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(config.inboxDir, ignored)) {
            if (entry.path().filename().string().starts_with(".incoming-"))
                std::filesystem::remove(entry.path(), ignored);
        }
        std::cout.flush();
        _exit(0);
    }
    server.join();
    return signalled ? 0 : 1;
}
