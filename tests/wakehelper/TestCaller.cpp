// A caller of the wake helper that the tests sign in different ways and drive through its
// standard input, one command a line, one answer a line on standard output:
//
//   schedule SECONDS      a wake that many seconds from now  -> "scheduled" | "refused MESSAGE"
//   schedule-at EPOCH     a wake at that time                 -> the same
//   cancel                                                    -> "cancelled" | "not cancelled"
//   status                                                    -> "time EPOCH" | "none"
//   send HEX              these bytes, no waiting             -> "sent"
//   raw HEX               these bytes, then one frame back    -> "reply PAYLOAD" | "closed"
//   hang-up HEX           these bytes, then shut writing      -> "reply PAYLOAD" | "closed"
//   hold N                N more connections, one call each   -> "held K" (K answered)
//   idle N                N more connections that say nothing -> "opened K"
//   release               closes the held and idle connections -> "released"
//   exec PROGRAM          runs PROGRAM --fd N --challenge C on this connection -> "adopted fd N"
//                         from PROGRAM, which goes on reading commands
//   fork-exec PROGRAM     the same from a child, while this process waits for it
//   race PROGRAM          connects, writes a schedule call at once without waiting to be
//                         admitted, then runs PROGRAM --fd N in its place -> "adopted fd N"
//   load PATH             loads the library at PATH           -> "done" | "not loaded"
//   map-code              maps anonymous executable memory    -> "done" | "not mapped"
//   drain                 reads what the helper still sends, until it closes or for 20 s
//                         -> "closed after K frames" | "open after K frames"
//
// In the bytes of send, raw and hang-up, every run of 32 '@' becomes the challenge the next
// call must carry; a reply printed by raw and hang-up leaves its challenge out.
// Any call without a reply answers "no answer". The connection is opened on the first command
// that needs one.

#include "wakehelper/WakeHelperClient.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <cerrno>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The bytes the tamper test changes; printed so that they stay in the file.
constexpr const char* kTamperTarget = "vorn-test-caller-tamper-target";

std::string hexToBytes(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

bool sendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0)
            return false;
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

std::string withChallenge(std::string bytes, const std::string& challenge)
{
    const std::string placeholder(vorn::kChallengeHexDigits, '@');
    for (std::size_t at = bytes.find(placeholder); at != std::string::npos; at = bytes.find(placeholder, at))
        bytes.replace(at, placeholder.size(), challenge);
    return bytes;
}

std::string replyOrClosed(int fd)
{
    std::string payload;
    if (vorn::readFrame(fd, payload) != vorn::FrameRead::message)
        return "closed";
    auto reply = nlohmann::json::parse(payload, nullptr, false);
    if (reply.is_object())
        reply.erase("challenge");
    return "reply " + reply.dump();
}

int connectTo(const std::string& socketPath)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

std::string drain(int fd)
{
    timeval limit {2 * vorn::kIdleSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    int frames = 0;
    std::string payload;
    for (;;) {
        switch (vorn::readFrame(fd, payload)) {
        case vorn::FrameRead::message:
            ++frames;
            continue;
        case vorn::FrameRead::failed:
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return "open after " + std::to_string(frames) + " frames";
            [[fallthrough]];
        default:
            return "closed after " + std::to_string(frames) + " frames";
        }
    }
}

std::string describe(const std::optional<vorn::ScheduleWakeReply>& reply)
{
    if (!reply)
        return "no answer";
    return reply->scheduled ? "scheduled" : "refused " + reply->message.value_or("");
}

}  // namespace

int main(int argc, char** argv)
{
    std::string socketPath;
    std::string inheritedChallenge;
    int inheritedFd = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--socket")
            socketPath = argv[i + 1];
        else if (option == "--fd")
            inheritedFd = std::atoi(argv[i + 1]);
        else if (option == "--challenge")
            inheritedChallenge = argv[i + 1];
    }
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::printf("%s\n", kTamperTarget);
        return 0;
    }
    // How long a call may wait for its answer: well past the helper's idle limit, since a test
    // may make the caller wait for idle connections to lose their places on a loaded machine.
    const std::chrono::seconds answerWithin(45);
    auto client = inheritedFd >= 0 ? vorn::WakeHelperClient::adopting(inheritedFd, inheritedChallenge, answerWithin)
                                   : vorn::WakeHelperClient(socketPath, answerWithin);
    std::vector<std::unique_ptr<vorn::WakeHelperClient>> held;
    std::vector<int> idle;
    if (inheritedFd >= 0)
        std::cout << "adopted fd " << inheritedFd << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, argument;
        words >> command >> argument;
        std::string answer;
        if (command == "schedule" || command == "schedule-at") {
            double time = std::stod(argument);
            if (command == "schedule")
                time += vorn::epochSeconds(vorn::systemNow());
            answer = describe(client.scheduleWakeAt(vorn::dateFromEpochSeconds(time)));
        } else if (command == "cancel") {
            auto reply = client.cancelWake();
            answer = !reply ? "no answer" : reply->cancelled ? "cancelled" : "not cancelled";
        } else if (command == "status") {
            auto reply = client.scheduledWake();
            if (!reply) {
                answer = "no answer";
            } else if (!reply->earliest) {
                answer = "none";
            } else {
                char text[64];
                std::snprintf(text, sizeof text, "time %.17g", vorn::epochSeconds(*reply->earliest));
                answer = text;
            }
        } else if (command == "send" || command == "raw" || command == "hang-up") {
            if (!client.connect()) {
                answer = "no helper";
            } else if (!sendAll(client.socket(), withChallenge(hexToBytes(argument), client.challenge()))) {
                answer = "closed";
            } else if (command == "send") {
                answer = "sent";
            } else {
                if (command == "hang-up")
                    ::shutdown(client.socket(), SHUT_WR);
                answer = replyOrClosed(client.socket());
            }
        } else if (command == "hold") {
            int answered = 0;
            for (int i = 0; i < std::stoi(argument); ++i) {
                auto extra = std::make_unique<vorn::WakeHelperClient>(socketPath, answerWithin);
                if (extra->scheduledWake())
                    ++answered;
                held.push_back(std::move(extra));
            }
            answer = "held " + std::to_string(answered);
        } else if (command == "idle") {
            int opened = 0;
            for (int i = 0; i < std::stoi(argument); ++i) {
                const int fd = connectTo(socketPath);
                if (fd < 0)
                    continue;
                idle.push_back(fd);
                ++opened;
            }
            answer = "opened " + std::to_string(opened);
        } else if (command == "release") {
            held.clear();
            for (int fd : idle)
                ::close(fd);
            idle.clear();
            answer = "released";
        } else if (command == "load") {
            answer = ::dlopen(argument.c_str(), RTLD_NOW | RTLD_GLOBAL) ? "done" : "not loaded";
        } else if (command == "map-code") {
            void* code = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            answer = code != MAP_FAILED ? "done" : "not mapped";
        } else if (command == "drain") {
            answer = client.socket() >= 0 ? drain(client.socket()) : "no connection";
        } else if (command == "race") {
            // What a program that is not admitted can do: write a call before the helper has
            // looked at it, then become a program that would be admitted.
            const int fd = connectTo(socketPath);
            const std::string call
                = R"({"call":"schedule_wake_at","time":)" + std::to_string(vorn::epochSeconds(vorn::systemNow()) + 3600) + "}";
            const std::string length {static_cast<char>(0), static_cast<char>(0), static_cast<char>(call.size() >> 8),
                                      static_cast<char>(call.size() & 0xff)};
            if (fd < 0) {
                std::cout << "no helper" << std::endl;
                continue;
            }
            // The helper may have turned this program away already; it goes on regardless.
            (void)sendAll(fd, length + call);
            const std::string fdText = std::to_string(fd);
            ::execl(argument.c_str(), argument.c_str(), "--fd", fdText.c_str(), static_cast<char*>(nullptr));
            answer = "exec failed";
        } else if (command == "exec" || command == "fork-exec") {
            if (!client.connect()) {
                std::cout << "no helper" << std::endl;
                continue;
            }
            const int fd = client.socket();
            ::fcntl(fd, F_SETFD, 0);
            const std::string fdText = std::to_string(fd);
            const std::string challenge = client.challenge();
            const pid_t child = command == "fork-exec" ? ::fork() : 0;
            if (child == 0) {
                ::execl(argument.c_str(), argument.c_str(), "--fd", fdText.c_str(), "--challenge", challenge.c_str(),
                        static_cast<char*>(nullptr));
                std::cout << "exec failed" << std::endl;
                std::_Exit(1);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            answer = "child ended";
        } else {
            answer = "unknown command";
        }
        std::cout << answer << std::endl;
    }
    return 0;
}
