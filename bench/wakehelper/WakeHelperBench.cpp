// The wake helper's speed as the host application meets it: calls per second over 8
// connections, and the time from connecting to the first answer, which includes the check of
// the caller's signature: cold (an executable the helper has not seen) and cached (the same
// one again). Beside them, `vorn-wake status` as an administrator runs it, a process per call.
//
//   vorn-wake-helper-bench [SECONDS]     (default 3: how long the call loops run)
//
// The bench makes a throwaway signing authority, signs copies of itself as the host
// application, starts the helper on a temporary socket with that root as its anchor, and runs
// the copies, which do the measuring.

#include "tests/codesign/ByteFiles.h"
#include "tests/codesign/TestPki.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/wakehelper/Processes.h"
#include "wakehelper/WakeHelperClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using vorn::test::runProgram;

constexpr int kConnections = 8;
constexpr int kColdExecutables = 5;
constexpr int kCachedConnections = 200;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One fresh connection: connect, one call, its answer. Negative when there was no answer.
double connectAndCall(const std::string& socket)
{
    const auto start = Clock::now();
    vorn::WakeHelperClient client(socket);
    if (!client.scheduledWake())
        return -1;
    return millisecondsSince(start);
}

// Calls per second of `connections` connections, each on a thread of its own, for `seconds`.
double callsPerSecond(const std::string& socket, int connections, double seconds, bool schedule)
{
    std::atomic<long> calls {0};
    std::atomic<bool> failed {false};
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&] {
            vorn::WakeHelperClient client(socket);
            long mine = 0;
            while (Clock::now() < end) {
                const bool answered = schedule
                    ? client.scheduleWakeAt(vorn::systemNow() + std::chrono::duration<double>(3600)).has_value()
                    : client.scheduledWake().has_value();
                if (!answered) {
                    failed = true;
                    return;
                }
                ++mine;
            }
            calls += mine;
        });
    }
    for (auto& thread : threads)
        thread.join();
    if (failed)
        return -1;
    return static_cast<double>(calls) / std::chrono::duration<double>(Clock::now() - start).count();
}

// What a signed copy runs: prints one number per line for its parent to read.
int measure(const std::string& mode, const std::string& socket, double seconds)
{
    if (mode == "--cold") {
        std::printf("%.4f\n", connectAndCall(socket));
        return 0;
    }
    std::printf("%.4f\n", connectAndCall(socket));  // this executable's first: cold
    std::vector<double> cached;
    for (int i = 0; i < kCachedConnections; ++i)
        cached.push_back(connectAndCall(socket));
    std::printf("%.4f\n", median(cached));
    std::printf("%.1f\n", callsPerSecond(socket, kConnections, seconds, false));
    std::printf("%.1f\n", callsPerSecond(socket, 1, seconds, false));
    std::printf("%.1f\n", callsPerSecond(socket, 1, seconds, true));
    vorn::WakeHelperClient(socket).cancelWake();
    return 0;
}

std::vector<double> numbers(const std::string& text)
{
    std::vector<double> values;
    const char* cursor = text.c_str();
    char* end = nullptr;
    for (double value = std::strtod(cursor, &end); end != cursor; value = std::strtod(cursor, &end)) {
        values.push_back(value);
        cursor = end;
    }
    return values;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4)
        return measure(argv[1], argv[2], std::atof(argv[3]));
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;

    vorn::test::TemporaryFolder directory;
    vorn::test::TestPki pki(directory / "pki");
    vorn::test::TestLeafOptions host;
    host.organizationalUnits = {VORN_EXPECTED_HOST_TEAM};
    const auto leaf = pki.issueLeaf("host", host);
    auto signedCopy = [&](const std::string& source, const std::string& name) {
        const auto copy = directory / name;
        std::filesystem::copy_file(source, copy);
        vorn::test::signWithTestPki(copy, VORN_EXPECTED_HOST_IDENTIFIER, leaf, pki);
        return copy;
    };
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::filesystem::path> copies;
    for (int i = 0; i <= kColdExecutables; ++i)
        copies.push_back(signedCopy(self, "caller-" + std::to_string(i)));
    const auto vornWake = signedCopy(VORN_WAKE_BINARY, "vorn-wake");

    vorn::test::RunningHelper helper(VORN_HELPER_BINARY, directory.path(), pki.root().certificate);
    const std::string socket = helper.socket().string();

    std::vector<double> cold;
    for (int i = 1; i <= kColdExecutables; ++i)
        cold.push_back(numbers(runProgram({copies[i].string(), "--cold", socket, "0"}).out).at(0));
    const auto main = numbers(runProgram({copies[0].string(), "--all", socket, std::to_string(seconds)}).out);
    if (main.size() != 5 || std::any_of(main.begin(), main.end(), [](double v) { return v < 0; })
        || std::any_of(cold.begin(), cold.end(), [](double v) { return v < 0; })) {
        std::fprintf(stderr, "vorn-wake-helper-bench: the helper did not answer the signed copies\n");
        return 1;
    }
    cold.push_back(main[0]);

    const int processRuns = 100;
    const auto processStart = Clock::now();
    for (int i = 0; i < processRuns; ++i) {
        if (runProgram({vornWake.string(), "--socket", socket, "status"}).status != 0) {
            std::fprintf(stderr, "vorn-wake-helper-bench: vorn-wake status failed\n");
            return 1;
        }
    }
    const double processCallsPerSecond = processRuns / (millisecondsSince(processStart) / 1000);

    std::printf("wake helper, %u cores, calling executable %.1f MB\n", std::thread::hardware_concurrency(),
                static_cast<double>(std::filesystem::file_size(copies[0])) / 1e6);
    std::printf("%-52s %10.0f calls/s   (goal 5000)\n", "status over 8 connections", main[2]);
    std::printf("%-52s %10.0f calls/s\n", "status over 1 connection", main[3]);
    std::printf("%-52s %10.0f calls/s\n", "schedule over 1 connection (table fsync each)", main[4]);
    std::printf("%-52s %10.0f calls/s\n", "vorn-wake status, a process per call (beside)", processCallsPerSecond);
    std::printf("%-52s %10.2f ms      (median of %zu executables)\n", "connect + verify + first answer, cold", median(cold),
                cold.size());
    std::printf("%-52s %10.2f ms      (median of %d; goal < 2)\n", "connect + verify + first answer, cached", main[1],
                kCachedConnections);
    return 0;
}
