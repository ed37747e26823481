// The conversion of a 4000 × 3000 PNG with transparency to the JPEG that the share tool
// sends, as the share does it: the file's bytes decoded by gdk-pixbuf, flattened onto white,
// encoded at quality 80. Each run is a child process of its own, so that its peak memory is
// the conversion's alone:
//   build/bin/vorn-image-bench [RUNS]     (default 5)
// Prints each run's time and peak resident memory, then the median.

#include "platform/image/ImageFile.h"
#include "tests/support/TestImages.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Smooth gradients with a little grain, as in a photo, and a transparent band across it.
std::string photoLikePng()
{
    std::mt19937 random(11);
    std::vector<std::uint8_t> grain(4096);
    for (auto& each : grain)
        each = static_cast<std::uint8_t>(random() % 24);
    return vorn::test::pngImage(kWidth, kHeight, [&grain](int x, int y) {
        const auto noise = grain[static_cast<std::size_t>(x * 31 + y * 17) % grain.size()];
        return vorn::test::Rgba {static_cast<std::uint8_t>(x * 200 / kWidth + noise),
                                 static_cast<std::uint8_t>(y * 200 / kHeight + noise),
                                 static_cast<std::uint8_t>((x + y) * 100 / (kWidth + kHeight) + 80),
                                 static_cast<std::uint8_t>(y > kHeight / 3 && y < kHeight / 2 ? x * 255 / kWidth : 255)};
    });
}

// This process's resident memory now, in KiB.
long residentKibibytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    }
    return 0;
}

struct Run {
    double milliseconds = 0;
    long peakKilobytes = 0;
    std::size_t jpegBytes = 0;
};

// One conversion in a child; its time travels back through a pipe, its peak from wait4.
bool runOnce(const std::string& png, Run& run)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        close(pipeEnds[0]);
        const auto start = std::chrono::steady_clock::now();
        auto jpeg = vorn::jpegFromImageFile(png, 80);
        Run measured;
        measured.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        measured.jpegBytes = jpeg ? jpeg->size() : 0;
        const bool written = write(pipeEnds[1], &measured, sizeof measured) == static_cast<ssize_t>(sizeof measured);
        _exit(jpeg && written ? 0 : 1);
    }
    close(pipeEnds[1]);
    const bool read = ::read(pipeEnds[0], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
    close(pipeEnds[0]);
    int status = 0;
    rusage usage {};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !read)
        return false;
    run.peakKilobytes = usage.ru_maxrss;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string png = photoLikePng();
    // What every child starts with: the parent's resident memory, the PNG's bytes included.
    const double baseline = static_cast<double>(residentKibibytes()) / 1024;
    std::printf("PNG %d x %d with a transparent band: %.1f MB\n", kWidth, kHeight, static_cast<double>(png.size()) / 1e6);
    std::printf("resident before the conversion (the PNG's bytes included): %.1f MiB\n", baseline);
    std::vector<double> times;
    std::vector<long> peaks;
    for (int i = 0; i < runs; ++i) {
        Run run;
        if (!runOnce(png, run)) {
            std::fprintf(stderr, "run %d: the conversion failed\n", i + 1);
            return 1;
        }
        std::printf("run %d: %.0f ms, JPEG %.2f MB, peak resident %.1f MiB (%.1f MiB over the start)\n", i + 1, run.milliseconds,
                    static_cast<double>(run.jpegBytes) / 1e6, static_cast<double>(run.peakKilobytes) / 1024,
                    static_cast<double>(run.peakKilobytes) / 1024 - baseline);
        times.push_back(run.milliseconds);
        peaks.push_back(run.peakKilobytes);
    }
    std::sort(times.begin(), times.end());
    std::sort(peaks.begin(), peaks.end());
    const double peak = static_cast<double>(peaks[peaks.size() / 2]) / 1024;
    std::printf("median: %.0f ms, peak resident %.1f MiB (%.1f MiB over the start)\n", times[times.size() / 2], peak,
                peak - baseline);
    return 0;
}
