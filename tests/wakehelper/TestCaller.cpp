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
//   release               closes the held connections         -> "released"
//   exec PROGRAM          runs PROGRAM --fd N on this connection    -> "adopted fd N" from PROGRAM,
//                         which goes on reading commands
//   fork-exec PROGRAM     the same from a child, while this process waits for it
//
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

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The bytes the tamper test changes; printed so that they stay in the file.
constexpr const char* kTamperTarget = "vorn-test-caller-tamper-target";

std::string hexToBytes(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

bool sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0)
            return false;
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

std::string replyOrClosed(int fd) {
    std::string payload;
    if (vorn::readFrame(fd, payload) == vorn::FrameRead::message)
        return "reply " + payload;
    return "closed";
}

std::string describe(const std::optional<vorn::ScheduleWakeReply>& reply) {
    if (!reply)
        return "no answer";
    return reply->scheduled ? "scheduled" : "refused " + reply->message.value_or("");
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath;
    int inheritedFd = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--socket")
            socketPath = argv[i + 1];
        else if (option == "--fd")
            inheritedFd = std::atoi(argv[i + 1]);
    }
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::printf("%s\n", kTamperTarget);
        return 0;
    }
    auto client = inheritedFd >= 0 ? vorn::WakeHelperClient::adopting(inheritedFd, std::chrono::seconds(20))
                                   : vorn::WakeHelperClient(socketPath, std::chrono::seconds(20));
    std::vector<std::unique_ptr<vorn::WakeHelperClient>> held;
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
            } else if (!sendAll(client.socket(), hexToBytes(argument))) {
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
                auto extra = std::make_unique<vorn::WakeHelperClient>(socketPath, std::chrono::seconds(20));
                if (extra->scheduledWake())
                    ++answered;
                held.push_back(std::move(extra));
            }
            answer = "held " + std::to_string(answered);
        } else if (command == "release") {
            held.clear();
            answer = "released";
        } else if (command == "exec" || command == "fork-exec") {
            if (!client.connect()) {
                std::cout << "no helper" << std::endl;
                continue;
            }
            const int fd = client.socket();
            ::fcntl(fd, F_SETFD, 0);
            const std::string fdText = std::to_string(fd);
            const pid_t child = command == "fork-exec" ? ::fork() : 0;
            if (child == 0) {
                ::execl(argument.c_str(), argument.c_str(), "--fd", fdText.c_str(), static_cast<char*>(nullptr));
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
