#include "tests/support/DevService.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include "platform/posix/Io.h"
#include "tests/support/ChildExit.h"

extern char** environ;

namespace vorn::test {

namespace {

std::filesystem::path makeInboxDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vorn-test-inbox-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error(std::string("cannot make an inbox folder: ") + std::strerror(errno));
    return pattern;
}

// The first line the child prints, or nothing when it ends or stays silent too long.
std::string readFirstLine(int fd, std::chrono::seconds patience)
{
    auto deadline = std::chrono::steady_clock::now() + patience;
    std::string line;
    for (;;) {
        if (!waitReadable(fd, deadline))
            return {};
        char c;
        ssize_t got = read(fd, &c, 1);
        if (got <= 0)
            return {};
        if (c == '\n')
            return line;
        line += c;
    }
}

httplib::Client clientFor(int port)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(30, 0);
    return client;
}

}  // namespace

DevService::DevService(DevServiceOptions options)
    : options_(std::move(options))
    , inboxDir_(makeInboxDir())
{
    std::vector<std::string> arguments = {
        std::string(VORN_BIN_DIR) + "/vorn-devservice",
        "--token",
        options_.token,
        "--base-path",
        options_.basePath,
        "--inbox",
        inboxDir_.string(),
    };
    if (options_.testControl)
        arguments.push_back("--test-control");
    arguments.insert(arguments.end(), options_.extraArguments.begin(), options_.extraArguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    output_ = pipeEnds[0];
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned));
    }

    baseUrl_ = readFirstLine(output_, std::chrono::seconds(20));
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (baseUrl_.starts_with(prefix)) {
        port_ = std::atoi(baseUrl_.c_str() + prefix.size());
        auto slash = baseUrl_.find('/', prefix.size());
        basePath_ = slash == std::string::npos ? "/" : baseUrl_.substr(slash);
    }
    if (port_ <= 0) {
        stop();
        throw std::runtime_error("vorn-devservice did not print its base URL (got \"" + baseUrl_ + "\")");
    }
}

DevService::~DevService()
{
    stop();
    if (output_ >= 0)
        close(output_);
    if (!std::getenv("VORN_KEEP_INBOX")) {
        std::error_code ignored;
        std::filesystem::remove_all(inboxDir_, ignored);
    }
}

void DevService::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    if (auto ended = waitForExit(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(5))) {
        status = *ended;
    } else {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    // A sanitizer report or a crash of the service would otherwise pass unseen.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "vorn-devservice ended abnormally (wait status %d)\n", status);
}

nlohmann::json DevService::inbox() const
{
    auto client = clientFor(port_);
    auto result = client.Get(basePath_ + "inbox");
    if (!result || result->status != 200)
        throw std::runtime_error("GET inbox failed");
    return nlohmann::json::parse(result->body);
}

std::string DevService::storedFile(const nlohmann::json& record) const
{
    std::ifstream in(inboxDir_ / record.at("file").at("stored").get<std::string>(), std::ios::binary);
    if (!in)
        throw std::runtime_error("the record's file is not in the inbox");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void DevService::setFault(const nlohmann::json& fault) const
{
    auto client = clientFor(port_);
    auto result = client.Post(basePath_ + "_control", fault.dump(), "application/json");
    if (!result)
        throw std::runtime_error("POST _control failed: " + httplib::to_string(result.error()));
    if (result->status != 200)
        throw std::runtime_error("POST _control refused (" + std::to_string(result->status) + "): " + result->body);
}

void DevService::clearFaults() const
{
    setFault({{"reset", true}});
}

}  // namespace vorn::test
