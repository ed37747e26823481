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
#include "wakehelper/WireFormat.h"

#include <vorn/wake-client.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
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

// A client of the helper through the library's interface, the one the host application uses.
using Client = std::unique_ptr<vorn_wake_client, decltype(&vorn_wake_client_free)>;

// Why the client has no reply, in vorn-wake's words; the system's own text for an errno.
std::string failureText(const vorn_wake_client* client)
{
    const int error = vorn_wake_client_system_error(client);
    switch (vorn_wake_client_cause(client)) {
    case VORN_WAKE_CAUSE_BAD_SOCKET_PATH:
        return vorn::wakeText("the socket path is empty or too long");
    case VORN_WAKE_CAUSE_UNPROTECTED:
        return vorn::wakeText("cannot protect this process from other processes: %s", {std::strerror(error)});
    case VORN_WAKE_CAUSE_REFUSED:
        if (error == ENOENT)
            return vorn::wakeText("no such socket");
        if (error == ECONNREFUSED)
            return vorn::wakeText("connection refused");
        return std::strerror(error);
    case VORN_WAKE_CAUSE_TIMED_OUT:
        return vorn::wakeText("the helper did not answer in time");
    case VORN_WAKE_CAUSE_CLOSED:
        return vorn::wakeText("the helper closed the connection");
    case VORN_WAKE_CAUSE_BAD_REPLY:
        return vorn::wakeText("the helper's reply is not one to this call");
    case VORN_WAKE_CAUSE_RECEIVE_FAILED:
        return std::strerror(error);
    case VORN_WAKE_CAUSE_NO_MEMORY:
        return std::strerror(ENOMEM);
    case VORN_WAKE_CAUSE_NONE:
        break;
    }
    return vorn::wakeText("no reason given");
}

int noAnswer(const vorn_wake_client* client, vorn_wake_status status, const std::string& path)
{
    if (status == VORN_WAKE_NO_HELPER) {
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

// Why the helper refused. A time out of range is said in vorn-wake's own words, with the
// range; a scheduler's code as the helper puts it, with what the code means.
std::string explainRefusal(vorn_wake_schedule_outcome outcome, std::int32_t code)
{
    switch (outcome) {
    case VORN_WAKE_OUT_OF_RANGE:
        return vorn::wakeText("the wake time must lie 60 s to 48 h ahead");
    case VORN_WAKE_SCHEDULER_FAILED: {
        const auto result = static_cast<vorn::SchedulerResult>(code);
        // The scheduler's own words for its results are in vorn-wake's catalog too.
        const std::string meaning(vorn::describeSchedulerResult(result));
        return vorn::scheduleFailureMessage(result) + ": " + vorn::wakeText(meaning.c_str());
    }
    case VORN_WAKE_SCHEDULED:
    case VORN_WAKE_REFUSED:
        break;
    }
    return vorn::wakeText("no reason given");
}

int schedule(vorn_wake_client* client, const std::string& path, vorn::Date time)
{
    vorn_wake_schedule_outcome outcome = VORN_WAKE_REFUSED;
    std::int32_t code = 0;
    const vorn_wake_status status = vorn_wake_client_schedule_at(client, vorn::epochSeconds(time), &outcome, &code);
    if (status != VORN_WAKE_ANSWERED)
        return noAnswer(client, status, path);
    if (outcome != VORN_WAKE_SCHEDULED) {
        std::fprintf(stderr, "vorn-wake: %s\n", vorn::wakeText("refused: %s", {explainRefusal(outcome, code)}).c_str());
        return kExitRefused;
    }
    std::printf(
        "%s\n",
        vorn::wakeText("wake scheduled for %s (%s)", {vorn::formatLocalTime(time), vorn::describeLead(time, vorn::systemNow())})
            .c_str());
    return 0;
}

int cancel(vorn_wake_client* client, const std::string& path)
{
    int cancelled = 0;
    const vorn_wake_status status = vorn_wake_client_cancel(client, &cancelled);
    if (status != VORN_WAKE_ANSWERED)
        return noAnswer(client, status, path);
    if (!cancelled) {
        std::fprintf(stderr, "vorn-wake: %s\n", vorn::wakeText("refused: at least one wake could not be removed").c_str());
        return kExitRefused;
    }
    std::printf("%s\n", vorn::wakeText("no wake scheduled").c_str());
    return 0;
}

int status(vorn_wake_client* client, const std::string& path)
{
    int scheduled = 0;
    double seconds = 0;
    const vorn_wake_status status = vorn_wake_client_scheduled_wake(client, &scheduled, &seconds);
    if (status != VORN_WAKE_ANSWERED)
        return noAnswer(client, status, path);
    if (!scheduled) {
        std::printf("%s\n", vorn::wakeText("no wake scheduled").c_str());
        return 0;
    }
    const vorn::Date earliest = vorn::dateFromEpochSeconds(seconds);
    std::printf("%s\n",
                vorn::wakeText("wake scheduled for %s (%s)",
                               {vorn::formatLocalTime(earliest), vorn::describeLead(earliest, vorn::systemNow())})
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
    std::string socketPath = VORN_WAKE_DEFAULT_SOCKET;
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

    const Client client(vorn_wake_client_new(socketPath.c_str(), 0), vorn_wake_client_free);
    if (!client) {
        std::fprintf(stderr, "vorn-wake: %s\n", std::strerror(ENOMEM));
        return kExitNoHelper;
    }
    const std::string& verb = command[0];
    if (verb == "schedule") {
        if (command.size() != 2)
            return usageError(vorn::wakeText("schedule takes one TIME"));
        auto time = vorn::parseWakeTime(command[1], vorn::systemNow());
        if (!time)
            return usageError(vorn::wakeText("not a time: %s", {command[1]}));
        return schedule(client.get(), socketPath, *time);
    }
    if (command.size() != 1)
        return usageError(vorn::wakeText("%s takes no argument", {verb}));
    if (verb == "cancel")
        return cancel(client.get(), socketPath);
    if (verb == "status")
        return status(client.get(), socketPath);
    return usageError(vorn::wakeText("unknown call %s", {verb}));
}
