/* The wake helper's client: how the host application schedules, reports and cancels its wake
 * of the computer through vorn-wake-helper.
 *
 * A C interface, so that its ABI holds across compilers, C++ standard libraries and language
 * bindings: an opaque client, plain numbers, and codes for every outcome. The words a user
 * reads are the host's to choose. Link with `pkg-config --libs vorn-wake-client`, or in CMake
 * with find_package(VornWakeClient) and the target VornWakeClient::VornWakeClient.
 *
 * What the host must do to be answered
 *
 * - Be signed, as the last step of its build, with the host application's identifier and a
 *   certificate whose chain ends in the anchor the helper was given (/etc/vorn/anchor.pem).
 *   A program that is not gets no answer at all: VORN_WAKE_NO_ANSWER.
 * - Accept that connecting makes the process non-dumpable (prctl PR_SET_DUMPABLE 0) for the
 *   rest of its life, or until it executes another program: it then leaves no core dump and
 *   only root can trace it. The helper admits no process that another process of its user
 *   could write into, and a client makes this so before it connects.
 * - Load no code after connecting from anywhere but root's own folders: before every call the
 *   helper reads the caller's memory map again, and a library mapped from a file or folder
 *   that others than root may change (dlopen of a plug-in in the user's home, a toolkit module
 *   from $XDG_DATA_HOME, ...) loses the connection. Nor may the process be started with
 *   LD_PRELOAD, LD_LIBRARY_PATH or the like.
 * - Run in the system's own user namespace: a process in a user namespace of its own (a
 *   Flatpak or other sandbox) is not served.
 *
 * A client holds one connection, opened by the first call (or vorn_wake_client_connect) and
 * kept for the next calls. Calls on one client must not overlap; separate clients may be used
 * from separate threads. When a call fails, its connection is closed and the next call opens
 * a new one.
 *
 * Every call returns a vorn_wake_status. Only with VORN_WAKE_ANSWERED are its results written;
 * otherwise vorn_wake_client_cause() and vorn_wake_client_system_error() say exactly what
 * failed. Result pointers may be NULL when the caller does not want that result. */
#ifndef VORN_WAKE_CLIENT_H
#define VORN_WAKE_CLIENT_H

#include <stdint.h>

#if defined(__GNUC__)
#define VORN_WAKE_API __attribute__((visibility("default")))
#else
#define VORN_WAKE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's interface version: its soname's number. */
#define VORN_WAKE_CLIENT_VERSION_MAJOR 1

/* Where the helper listens, the socket systemd holds for it. */
#define VORN_WAKE_DEFAULT_SOCKET "/run/ai.quintrel.VornMac.WakeHelper.sock"

/* The earliest and latest a wake may lie ahead, in seconds; a time outside is
 * VORN_WAKE_OUT_OF_RANGE. */
#define VORN_WAKE_EARLIEST_LEAD_SECONDS 60
#define VORN_WAKE_LATEST_LEAD_SECONDS (48 * 60 * 60)

typedef struct vorn_wake_client vorn_wake_client;

/* What became of a call. */
typedef enum vorn_wake_status {
    VORN_WAKE_ANSWERED = 0, /* the helper answered; the call's results are written */
    VORN_WAKE_NO_HELPER = 1, /* nothing listens at the socket, or connecting failed */
    VORN_WAKE_NO_ANSWER = 2, /* the helper closed the connection or kept silent: this process is
                                not admitted (unsigned, or it broke one of the rules above) */
    VORN_WAKE_INVALID_ARGUMENT = 3 /* the client is NULL */
} vorn_wake_status;

/* Why a call has no answer. The system error (errno) is given where noted. */
typedef enum vorn_wake_cause {
    VORN_WAKE_CAUSE_NONE = 0,
    VORN_WAKE_CAUSE_BAD_SOCKET_PATH = 1, /* NO_HELPER: the path is empty or too long for a socket */
    VORN_WAKE_CAUSE_UNPROTECTED = 2, /* NO_HELPER: the process could not be made non-dumpable; errno */
    VORN_WAKE_CAUSE_REFUSED = 3, /* NO_HELPER: connecting failed; errno (ENOENT, ECONNREFUSED, ...) */
    VORN_WAKE_CAUSE_TIMED_OUT = 4, /* NO_ANSWER: no reply in time */
    VORN_WAKE_CAUSE_CLOSED = 5, /* NO_ANSWER: the helper closed the connection */
    VORN_WAKE_CAUSE_BAD_REPLY = 6, /* NO_ANSWER: what came back is not the reply to this call */
    VORN_WAKE_CAUSE_RECEIVE_FAILED = 7, /* NO_ANSWER: the socket reported an error; errno */
    VORN_WAKE_CAUSE_NO_MEMORY = 8 /* NO_ANSWER: this process ran out of memory */
} vorn_wake_cause;

/* The helper's answer to a schedule. */
typedef enum vorn_wake_schedule_outcome {
    VORN_WAKE_SCHEDULED = 0, /* the wake is set, in place of any earlier one of the host's */
    VORN_WAKE_OUT_OF_RANGE = 1, /* the time does not lie 60 s to 48 h ahead */
    VORN_WAKE_SCHEDULER_FAILED = 2, /* the system's scheduler refused: see the scheduler code */
    VORN_WAKE_REFUSED = 3 /* refused for a reason this version of the library does not know */
} vorn_wake_schedule_outcome;

/* The scheduler's codes that come with VORN_WAKE_SCHEDULER_FAILED. Another number may come
 * from a newer helper. */
#define VORN_WAKE_SCHEDULER_INTERNAL_ERROR ((int32_t)-536870212) /* 0xE00002BC: an unforeseen failure */
#define VORN_WAKE_SCHEDULER_TABLE_FULL ((int32_t)-536870210) /* 0xE00002BE: too many events scheduled */
#define VORN_WAKE_SCHEDULER_NO_WAKE_ALARM ((int32_t)-536870208) /* 0xE00002C0: the machine has no RTC wake alarm */
#define VORN_WAKE_SCHEDULER_BAD_EVENT ((int32_t)-536870206) /* 0xE00002C2: the time has passed or is no date */
#define VORN_WAKE_SCHEDULER_TABLE_UNUSABLE ((int32_t)-536870198) /* 0xE00002CA: the event table can't be read or written */
#define VORN_WAKE_SCHEDULER_ALARM_REFUSED ((int32_t)-536870174) /* 0xE00002E2: the RTC refused the alarm */

/* A client of the helper at `socket_path` (NULL: VORN_WAKE_DEFAULT_SOCKET) that waits at most
 * `timeout_ms` milliseconds for each answer (0: 30 seconds). Nothing is opened yet. NULL only
 * when memory runs out. */
VORN_WAKE_API vorn_wake_client* vorn_wake_client_new(const char* socket_path, uint32_t timeout_ms);

/* Closes the connection and frees the client; NULL is ignored. */
VORN_WAKE_API void vorn_wake_client_free(vorn_wake_client* client);

/* Opens the connection now, rather than on the first call, and waits for the helper to admit
 * this process. VORN_WAKE_ANSWERED when it did, or had already. Makes the process
 * non-dumpable. */
VORN_WAKE_API vorn_wake_status vorn_wake_client_connect(vorn_wake_client* client);

/* Schedules the host's wake at `epoch_seconds` (seconds since the Unix epoch, UTC; fractions
 * kept), replacing any earlier one. `*scheduler_code` is written with the scheduler's code for
 * VORN_WAKE_SCHEDULER_FAILED, and 0 otherwise. */
VORN_WAKE_API vorn_wake_status vorn_wake_client_schedule_at(vorn_wake_client* client, double epoch_seconds,
                                                            vorn_wake_schedule_outcome* outcome, int32_t* scheduler_code);

/* Cancels the host's wakes. `*cancelled` is 1 when none is left, 0 when one could not be
 * removed. */
VORN_WAKE_API vorn_wake_status vorn_wake_client_cancel(vorn_wake_client* client, int* cancelled);

/* The earliest wake scheduled: `*scheduled` 1 and `*epoch_seconds` its time, or `*scheduled` 0
 * (and `*epoch_seconds` 0) when there is none. */
VORN_WAKE_API vorn_wake_status vorn_wake_client_scheduled_wake(vorn_wake_client* client, int* scheduled, double* epoch_seconds);

/* Why the client's last call has no answer; VORN_WAKE_CAUSE_NONE after an answered one. */
VORN_WAKE_API vorn_wake_cause vorn_wake_client_cause(const vorn_wake_client* client);

/* The errno of the last failure, where its cause names one; 0 otherwise. */
VORN_WAKE_API int vorn_wake_client_system_error(const vorn_wake_client* client);

#ifdef __cplusplus
}
#endif

#endif
