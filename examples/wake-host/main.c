/* wake-host: the smallest host of the wake helper's client library. It schedules, reports and
 * cancels the host's wake, and puts each outcome in its own words, as a host application does.
 *
 *   wake-host [--socket PATH] schedule SECONDS   a wake that many seconds from now
 *   wake-host [--socket PATH] status
 *   wake-host [--socket PATH] cancel
 *
 * Exit status: 0 done, 1 refused, 2 usage, 3 no helper or no answer. The helper answers it only
 * once it is signed as the host application. */
#include <vorn/wake-client.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int usage(void)
{
    fprintf(stderr, "usage: wake-host [--socket PATH] schedule SECONDS | status | cancel\n");
    return 2;
}

static int unanswered(const vorn_wake_client* client, vorn_wake_status status)
{
    const int error = vorn_wake_client_system_error(client);
    fprintf(stderr, "wake-host: %s (cause %d%s%s)\n", status == VORN_WAKE_NO_HELPER ? "no helper" : "no answer",
            (int)vorn_wake_client_cause(client), error ? ", " : "", error ? strerror(error) : "");
    return 3;
}

static int schedule(vorn_wake_client* client, const char* ahead)
{
    char* end = NULL;
    errno = 0;
    const double seconds = strtod(ahead, &end);
    if (errno != 0 || end == ahead || *end != '\0')
        return usage();
    vorn_wake_schedule_outcome outcome = VORN_WAKE_REFUSED;
    int32_t code = 0;
    const vorn_wake_status status = vorn_wake_client_schedule_at(client, (double)time(NULL) + seconds, &outcome, &code);
    if (status != VORN_WAKE_ANSWERED)
        return unanswered(client, status);
    switch (outcome) {
    case VORN_WAKE_SCHEDULED:
        printf("scheduled\n");
        return 0;
    case VORN_WAKE_OUT_OF_RANGE:
        printf("refused: not %d s to %d s ahead\n", VORN_WAKE_EARLIEST_LEAD_SECONDS, VORN_WAKE_LATEST_LEAD_SECONDS);
        return 1;
    case VORN_WAKE_SCHEDULER_FAILED:
        printf("refused: the scheduler failed with code %d%s\n", (int)code,
               code == VORN_WAKE_SCHEDULER_NO_WAKE_ALARM ? " (this machine has no RTC wake alarm)" : "");
        return 1;
    case VORN_WAKE_REFUSED:
        break;
    }
    printf("refused\n");
    return 1;
}

static int status(vorn_wake_client* client)
{
    int scheduled = 0;
    double at = 0;
    const vorn_wake_status status = vorn_wake_client_scheduled_wake(client, &scheduled, &at);
    if (status != VORN_WAKE_ANSWERED)
        return unanswered(client, status);
    if (scheduled)
        printf("wake at %.3f, in %.0f s\n", at, at - (double)time(NULL));
    else
        printf("no wake\n");
    return 0;
}

static int cancel(vorn_wake_client* client)
{
    int cancelled = 0;
    const vorn_wake_status status = vorn_wake_client_cancel(client, &cancelled);
    if (status != VORN_WAKE_ANSWERED)
        return unanswered(client, status);
    printf(cancelled ? "cancelled\n" : "not cancelled\n");
    return cancelled ? 0 : 1;
}

int main(int argc, char** argv)
{
    const char* socket = NULL; /* the helper's own socket */
    int next = 1;
    if (argc > 2 && strcmp(argv[1], "--socket") == 0) {
        socket = argv[2];
        next = 3;
    }
    if (next >= argc)
        return usage();
    const char* call = argv[next];
    const int arguments = argc - next - 1;

    vorn_wake_client* client = vorn_wake_client_new(socket, 10000);
    if (!client) {
        fprintf(stderr, "wake-host: out of memory\n");
        return 3;
    }
    int result = 2;
    if (strcmp(call, "schedule") == 0 && arguments == 1)
        result = schedule(client, argv[next + 1]);
    else if (strcmp(call, "status") == 0 && arguments == 0)
        result = status(client);
    else if (strcmp(call, "cancel") == 0 && arguments == 0)
        result = cancel(client);
    else
        usage();
    vorn_wake_client_free(client);
    return result;
}
