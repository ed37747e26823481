// The library's C interface over the wake helper's client (wakehelper/WakeHelperClient.h): the
// client's outcomes become the header's codes, and no exception crosses into the host.

#include "vorn/wake-client.h"

#include "platform/scheduler/SchedulerResult.h"
#include "wakehelper/WakeHelperClient.h"
#include "wakehelper/WireFormat.h"

#include <chrono>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>

struct vorn_wake_client {
    vorn::WakeHelperClient client;
    // A failure of the library itself rather than of the client (memory ran out).
    std::optional<vorn_wake_cause> ownCause;
};

namespace {

using vorn::SchedulerResult;
using vorn::WakeHelperClient;

constexpr std::int32_t code(SchedulerResult result)
{
    return static_cast<std::int32_t>(result);
}
// The header spells the codes out for C; they are the scheduler's.
static_assert(VORN_WAKE_SCHEDULER_INTERNAL_ERROR == code(SchedulerResult::internalError));
static_assert(VORN_WAKE_SCHEDULER_TABLE_FULL == code(SchedulerResult::tableFull));
static_assert(VORN_WAKE_SCHEDULER_NO_WAKE_ALARM == code(SchedulerResult::noWakeAlarm));
static_assert(VORN_WAKE_SCHEDULER_BAD_EVENT == code(SchedulerResult::badEvent));
static_assert(VORN_WAKE_SCHEDULER_TABLE_UNUSABLE == code(SchedulerResult::tableUnusable));
static_assert(VORN_WAKE_SCHEDULER_ALARM_REFUSED == code(SchedulerResult::alarmRefused));
static_assert(std::string_view(VORN_WAKE_DEFAULT_SOCKET) == vorn::kWakeHelperSocketPath);

constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(30);

vorn_wake_cause causeOf(WakeHelperClient::Cause cause)
{
    switch (cause) {
    case WakeHelperClient::Cause::none:
        return VORN_WAKE_CAUSE_NONE;
    case WakeHelperClient::Cause::badSocketPath:
        return VORN_WAKE_CAUSE_BAD_SOCKET_PATH;
    case WakeHelperClient::Cause::unprotected:
        return VORN_WAKE_CAUSE_UNPROTECTED;
    case WakeHelperClient::Cause::refused:
        return VORN_WAKE_CAUSE_REFUSED;
    case WakeHelperClient::Cause::timedOut:
        return VORN_WAKE_CAUSE_TIMED_OUT;
    case WakeHelperClient::Cause::closed:
        return VORN_WAKE_CAUSE_CLOSED;
    case WakeHelperClient::Cause::badReply:
        return VORN_WAKE_CAUSE_BAD_REPLY;
    case WakeHelperClient::Cause::receiveFailed:
        return VORN_WAKE_CAUSE_RECEIVE_FAILED;
    }
    return VORN_WAKE_CAUSE_BAD_REPLY;
}

vorn_wake_status unanswered(const vorn_wake_client& client)
{
    return client.client.failure() == WakeHelperClient::Failure::noHelper ? VORN_WAKE_NO_HELPER : VORN_WAKE_NO_ANSWER;
}

// Runs `call`, which returns the client's reply or nothing, and hands an answer to `take`.
// Memory running out on the way is a failure of its own, not an exception in the host.
template <typename Call, typename Take> vorn_wake_status answer(vorn_wake_client* client, Call&& call, Take&& take)
{
    if (!client)
        return VORN_WAKE_INVALID_ARGUMENT;
    client->ownCause.reset();
    try {
        auto reply = call(client->client);
        if (!reply)
            return unanswered(*client);
        take(*reply);
        return VORN_WAKE_ANSWERED;
    } catch (const std::bad_alloc&) {
        client->ownCause = VORN_WAKE_CAUSE_NO_MEMORY;
        return VORN_WAKE_NO_ANSWER;
    }
}

template <typename Value> void put(Value* out, Value value)
{
    if (out)
        *out = value;
}

}  // namespace

extern "C" {

vorn_wake_client* vorn_wake_client_new(const char* socket_path, uint32_t timeout_ms)
{
    try {
        const std::chrono::milliseconds timeout = timeout_ms == 0 ? kDefaultTimeout : std::chrono::milliseconds(timeout_ms);
        return new vorn_wake_client {WakeHelperClient(socket_path ? socket_path : VORN_WAKE_DEFAULT_SOCKET, timeout), {}};
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void vorn_wake_client_free(vorn_wake_client* client)
{
    delete client;
}

vorn_wake_status vorn_wake_client_connect(vorn_wake_client* client)
{
    return answer(
        client, [](WakeHelperClient& helper) { return helper.connect() ? std::optional<bool>(true) : std::nullopt; },
        [](bool) {});
}

vorn_wake_status vorn_wake_client_schedule_at(vorn_wake_client* client, double epoch_seconds, vorn_wake_schedule_outcome* outcome,
                                              int32_t* scheduler_code)
{
    return answer(
        client, [&](WakeHelperClient& helper) { return helper.scheduleWakeAt(vorn::dateFromEpochSeconds(epoch_seconds)); },
        [&](const vorn::ScheduleWakeReply& reply) {
            put<int32_t>(scheduler_code, 0);
            if (reply.scheduled) {
                put(outcome, VORN_WAKE_SCHEDULED);
                return;
            }
            const vorn::ScheduleRefusal refusal = vorn::readScheduleRefusal(reply.message.value_or(""));
            switch (refusal.reason) {
            case vorn::ScheduleRefusal::Reason::outOfRange:
                put(outcome, VORN_WAKE_OUT_OF_RANGE);
                return;
            case vorn::ScheduleRefusal::Reason::schedulerFailed:
                put(outcome, VORN_WAKE_SCHEDULER_FAILED);
                put(scheduler_code, code(refusal.code));
                return;
            case vorn::ScheduleRefusal::Reason::unknown:
                break;
            }
            put(outcome, VORN_WAKE_REFUSED);
        });
}

vorn_wake_status vorn_wake_client_cancel(vorn_wake_client* client, int* cancelled)
{
    return answer(
        client, [](WakeHelperClient& helper) { return helper.cancelWake(); },
        [&](const vorn::CancelWakeReply& reply) { put(cancelled, reply.cancelled ? 1 : 0); });
}

vorn_wake_status vorn_wake_client_scheduled_wake(vorn_wake_client* client, int* scheduled, double* epoch_seconds)
{
    return answer(
        client, [](WakeHelperClient& helper) { return helper.scheduledWake(); },
        [&](const vorn::ScheduledWakeReply& reply) {
            put(scheduled, reply.earliest ? 1 : 0);
            put(epoch_seconds, reply.earliest ? vorn::epochSeconds(*reply.earliest) : 0.0);
        });
}

vorn_wake_cause vorn_wake_client_cause(const vorn_wake_client* client)
{
    if (!client)
        return VORN_WAKE_CAUSE_NONE;
    return client->ownCause ? *client->ownCause : causeOf(client->client.cause());
}

int vorn_wake_client_system_error(const vorn_wake_client* client)
{
    return client && !client->ownCause ? client->client.systemError() : 0;
}

}  // extern "C"
