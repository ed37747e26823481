// vorn-wake: calls the wake helper, for tests, demonstrations and administrators. The helper
// answers only a program signed as the host application, so a copy of this one must be signed
// that way to be answered.
//
// Exit status: 0 done, 1 refused (with the helper's message), 2 bad arguments, 3 no helper or
// no answer (this program was not admitted).

#include "apps/vorn-wake/WakeTexts.h"
#include "apps/vorn-wake/WakeTimeText.h"
#include "platform/cli/ProgramArguments.h"
#include "platform/scheduler/SchedulerResult.h"
#include "wakehelper/WakeHelperClient.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

constexpr int kExitRefused = 1;
constexpr int kExitNoHelper = 3;

std::string usage()
{
    return vorn::wakeText(
        "usage: vorn-wake [--socket PATH] schedule TIME\n"
        "       vorn-wake [--socket PATH] cancel\n"
        "       vorn-wake [--socket PATH] status\n"
        "TIME is ISO 8601 (2025-12-16T09:30, 2025-12-16 09:30:00Z, 2025-12-16T09:30+01:00; local\n"
        "without a zone) or relative: +90m, +2h, +1h30m. The helper takes 60 s to 48 h ahead.\n");
}

int usageError(const std::string& message)
{
    return vorn::usageFailure("vorn-wake", message, vorn::wakeText("Try 'vorn-wake --help' for more information."));
}

constexpr vorn::OptionSpec kOptions[] = {{"socket", true, true}};

std::string problemText(const vorn::ArgumentProblem& problem)
{
    switch (problem.kind) {
    case vorn::ArgumentProblem::Kind::missingValue:
        return vorn::wakeText("--socket needs a path");
    case vorn::ArgumentProblem::Kind::givenTwice:
        return vorn::wakeText("--socket given twice");
    case vorn::ArgumentProblem::Kind::unexpectedValue:
        return vorn::wakeText("option %s takes no value", {problem.option});
    case vorn::ArgumentProblem::Kind::unknownOption:
        break;
    }
    return vorn::wakeText("unknown option %s", {problem.word});
}

// Why the client has no reply, in vorn-wake's words; the system's own text for an errno.
std::string failureText(const vorn::WakeHelperClient& client)
{
    using Cause = vorn::WakeHelperClient::Cause;
    const int error = client.systemError();
    switch (client.cause()) {
    case Cause::badSocketPath:
        return vorn::wakeText("the socket path is empty or too long");
    case Cause::unprotected:
        return vorn::wakeText("cannot protect this process from other processes: %s", {std::strerror(error)});
    case Cause::refused:
        if (error == ENOENT)
            return vorn::wakeText("no such socket");
        if (error == ECONNREFUSED)
            return vorn::wakeText("connection refused");
        return std::strerror(error);
    case Cause::timedOut:
        return vorn::wakeText("the helper did not answer in time");
    case Cause::closed:
        return vorn::wakeText("the helper closed the connection");
    case Cause::badReply:
        return vorn::wakeText("the helper's reply is not one to this call");
    case Cause::receiveFailed:
        return std::strerror(error);
    case Cause::none:
        break;
    }
    return vorn::wakeText("no reason given");
}

int noAnswer(const vorn::WakeHelperClient& client)
{
    const std::string path = client.socketPath().string();
    if (client.failure() == vorn::WakeHelperClient::Failure::noHelper) {
        std::fprintf(stderr, "vorn-wake: %s\n", vorn::wakeText("no helper at %s (%s)", {path, failureText(client)}).c_str());
    } else {
        std::fprintf(stderr, "vorn-wake: %s\n",
                     vorn::wakeText("no answer from the helper at %s: %s; it answers only programs signed as the "
                                    "host application",
                                    {path, failureText(client)})
                         .c_str());
    }
    return kExitNoHelper;
}

// The helper's refusal as it stands, and when it names a scheduler code, what the code means.
// A time out of range is said in vorn-wake's own words, with the range.
std::string explainRefusal(const std::string& message)
{
    if (message == vorn::kWakeTimeOutOfRange)
        return vorn::wakeText("the wake time must lie 60 s to 48 h ahead");
    if (!message.starts_with(vorn::kScheduleFailurePrefix) || !message.ends_with(")"))
        return message;
    const std::string_view digits(message.data() + vorn::kScheduleFailurePrefix.size(),
                                  message.size() - vorn::kScheduleFailurePrefix.size() - 1);
    std::int32_t code = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (error != std::errc() || end != digits.data() + digits.size())
        return message;
    // The scheduler's own words for its results are in vorn-wake's catalog too.
    const std::string meaning(vorn::describeSchedulerResult(static_cast<vorn::SchedulerResult>(code)));
    return message + ": " + vorn::wakeText(meaning.c_str());
}

int schedule(vorn::WakeHelperClient& client, vorn::Date time)
{
    auto reply = client.scheduleWakeAt(time);
    if (!reply)
        return noAnswer(client);
    if (!reply->scheduled) {
        // The helper's reason is shown as the helper words it, with what its code means, or in
        // vorn-wake's own words when the time was out of range.
        std::string reason = explainRefusal(reply->message.value_or(vorn::wakeText("no reason given")));
        std::fprintf(stderr, "vorn-wake: %s\n", vorn::wakeText("refused: %s", {reason}).c_str());
        return kExitRefused;
    }
    std::printf(
        "%s\n",
        vorn::wakeText("wake scheduled for %s (%s)", {vorn::formatLocalTime(time), vorn::describeLead(time, vorn::systemNow())})
            .c_str());
    return 0;
}

int cancel(vorn::WakeHelperClient& client)
{
    auto reply = client.cancelWake();
    if (!reply)
        return noAnswer(client);
    if (!reply->cancelled) {
        std::fprintf(stderr, "vorn-wake: %s\n", vorn::wakeText("refused: at least one wake could not be removed").c_str());
        return kExitRefused;
    }
    std::printf("%s\n", vorn::wakeText("no wake scheduled").c_str());
    return 0;
}

int status(vorn::WakeHelperClient& client)
{
    auto reply = client.scheduledWake();
    if (!reply)
        return noAnswer(client);
    if (!reply->earliest) {
        std::printf("%s\n", vorn::wakeText("no wake scheduled").c_str());
        return 0;
    }
    std::printf("%s\n",
                vorn::wakeText("wake scheduled for %s (%s)",
                               {vorn::formatLocalTime(*reply->earliest), vorn::describeLead(*reply->earliest, vorn::systemNow())})
                    .c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const vorn::Program program {
        "vorn-wake", usage(), {}, problemText, vorn::wakeText("Try 'vorn-wake --help' for more information.")};
    auto taken = vorn::takeArguments(program, std::vector<std::string>(argv + 1, argv + argc), kOptions);
    if (const int* status = std::get_if<int>(&taken))
        return *status;
    std::string socketPath = vorn::kWakeHelperSocketPath;
    std::vector<std::string> command;
    for (const auto& argument : std::get<std::vector<vorn::Argument>>(taken)) {
        if (argument.isOperand())
            command.push_back(argument.value);
        else
            socketPath = argument.value;
    }
    if (socketPath.empty())
        return usageError(vorn::wakeText("--socket needs a path"));
    if (command.empty())
        return usageError(vorn::wakeText("which call: schedule, cancel or status?"));

    vorn::WakeHelperClient client(socketPath);
    const std::string& verb = command[0];
    if (verb == "schedule") {
        if (command.size() != 2)
            return usageError(vorn::wakeText("schedule takes one TIME"));
        auto time = vorn::parseWakeTime(command[1], vorn::systemNow());
        if (!time)
            return usageError(vorn::wakeText("not a time: %s", {command[1]}));
        return schedule(client, *time);
    }
    if (command.size() != 1)
        return usageError(vorn::wakeText("%s takes no argument", {verb}));
    if (verb == "cancel")
        return cancel(client);
    if (verb == "status")
        return status(client);
    return usageError(vorn::wakeText("unknown call %s", {verb}));
}
