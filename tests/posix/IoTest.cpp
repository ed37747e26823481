/*
 * Checks descriptor ownership, waiting, whole reads and writes, and Result against real pipes and
 * files. Pipe and fileWith supply the descriptors, and FileDescriptor members close them when a
 * test ends. Several checks set errno beforehand or read it right after a call, so no other call
 * may come between the two.
 */
#include "platform/posix/Io.h"
#include "platform/base/Result.h"
#include "platform/posix/FileDescriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vorn {
namespace {

// F_GETFD changes nothing and fails for a number that is not open. It sees only the number: if
// another open had reused it, the answer would be true.
bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

// `in` is the end to read from and `out` the end to write to. Either can be reset alone, which is
// how a test hangs up one side.
struct Pipe {
    FileDescriptor in;
    FileDescriptor out;
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        in.reset(fds[0]);
        out.reset(fds[1]);
    }
};

// An unnamed file holding `text`.
FileDescriptor fileWith(const std::string& text)
{
    // A writable array, since mkostemp puts the chosen name in place of the X's. The name is
    // unlinked at once, so the file lasts only as long as its descriptor.
    char name[] = "/tmp/vorn-io-XXXXXX";
    FileDescriptor fd(::mkostemp(name, O_CLOEXEC));
    ::unlink(name);
    EXPECT_TRUE(fd && writeAll(fd.get(), text));
    // The offset is left just past the text, so a caller that reads on from it has to seek back
    // first.
    return fd;
}

// Ready is said at once, even past the deadline; not ready, only once the deadline has come.
TEST(WaitReady, SaysReadyAtOnceAndNotReadyOnlyAtTheDeadline)
{
    using std::chrono::steady_clock;
    // A deadline already gone leaves no time to wait, so a true result can only come from the
    // state of the descriptor.
    const auto past = steady_clock::now() - std::chrono::seconds(1);
    {
        Pipe withData;
        ASSERT_TRUE(writeAll(withData.out.get(), "x"));
        EXPECT_TRUE(waitReadable(withData.in.get(), past)) << "data already there counts, whatever the deadline";
        EXPECT_TRUE(waitReady(withData.out.get(), POLLOUT, past)) << "room to write";
    }
    {
        Pipe hungUp;
        hungUp.out.reset();
        EXPECT_TRUE(waitReadable(hungUp.in.get(), steady_clock::now() + std::chrono::seconds(10))) << "the end is readable";
    }
    Pipe empty;
    // Cleared so that ETIMEDOUT has to come from the wait itself.
    errno = 0;
    EXPECT_FALSE(waitReadable(empty.in.get(), past));
    EXPECT_EQ(errno, ETIMEDOUT);
    // Taken before the wait, so the 50 ms is a lower bound; with no upper bound, a slow machine
    // can't fail the test.
    const auto start = steady_clock::now();
    EXPECT_FALSE(waitReadable(empty.in.get(), start + std::chrono::milliseconds(50)));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(FileDescriptor, ClosesOnceAndNeverWhatItGaveAway)
{
    Pipe pipe;
    const int in = pipe.in.get();
    FileDescriptor moved(std::move(pipe.in));
    EXPECT_FALSE(pipe.in);
    EXPECT_EQ(moved.get(), in);
    EXPECT_TRUE(isOpen(in));
    moved.reset();
    EXPECT_FALSE(isOpen(in));

    // From here nothing owns the number. `gone` is made from the emptied pipe.out, and its
    // destruction must not close it; `owner` takes it back afterwards so that it does get closed.
    const int out = pipe.out.release();
    {
        FileDescriptor gone(std::move(pipe.out));
    }
    EXPECT_TRUE(isOpen(out)) << "a released descriptor is the caller's";
    FileDescriptor owner(out);
    EXPECT_TRUE(owner.close());
    EXPECT_FALSE(isOpen(out));
}

// More than a pipe holds, so that the writer's writes and the reader's reads come in pieces.
TEST(Io, WholeTextCrossesAPipeInPieces)
{
    const std::string text(4 * 1024 * 1024 + 17, 'x');
    Pipe pipe;
    // The writer needs a thread of its own: the text doesn't fit in the pipe, so writeAll would
    // block until someone reads.
    std::thread writer([&] {
        EXPECT_TRUE(writeAll(pipe.out.get(), text));
        // Hanging up gives the reader its end of file. Without it, the read for one extra byte
        // would wait forever.
        pipe.out.reset();
    });
    std::string received(text.size(), '\0');
    EXPECT_TRUE(readExactly(pipe.in.get(), received.data(), received.size()));
    char extra = 0;
    EXPECT_EQ(readFull(pipe.in.get(), &extra, 1), std::optional<std::size_t>(0));
    writer.join();
    EXPECT_TRUE(received == text);
}

TEST(Io, ExactReadsTellAShortFileFromAFailure)
{
    const FileDescriptor file = fileWith("0123456789");
    // An arbitrary place away from both ends, checked again after the loop to show that the
    // positioned reads did not move it.
    ASSERT_EQ(::lseek(file.get(), 3, SEEK_SET), 3);
    const struct {
        std::uint64_t offset;
        std::size_t count;
        bool whole;
        std::string read;
    } cases[] = {
        {0, 10, true, "0123456789"}, {4, 3, true, "456"}, {8, 0, true, ""},
        {8, 4, false, "89"},         {10, 1, false, ""},  {99, 1, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string into(c.count, '\0');
        // Starts as a real error, so the 0 expected after a short read has to be set by
        // preadExactly. For offset 8 and count 4 only "89" is left: preadExactly says false, while
        // preadFull returns 2.
        errno = EBADF;
        EXPECT_EQ(preadExactly(file.get(), into.data(), into.size(), c.offset), c.whole);
        if (!c.whole) {
            EXPECT_EQ(errno, 0) << "the end of the file is not a failure";
        }
        const std::optional<std::size_t> got = preadFull(file.get(), into.data(), into.size(), c.offset);
        ASSERT_TRUE(got);
        EXPECT_EQ(into.substr(0, *got), c.read);
    }
    EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), 3) << "pread leaves the offset alone";

    char byte = 0;
    EXPECT_FALSE(preadExactly(-1, &byte, 1, 0));
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(writeAll(-1, "x"));
    EXPECT_EQ(errno, EBADF);
}

TEST(Io, ReadToEndStopsPastItsLimit)
{
    const std::string text(40000, 'y');
    // The limit is inclusive: 40000 bytes pass a limit of 40000 and are refused at 39999.
    for (const auto& [limit, whole] : {std::pair {text.size(), true}, {text.size() - 1, false}}) {
        const FileDescriptor file = fileWith(text);
        ASSERT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
        const std::optional<std::string> read = readToEnd(file.get(), limit);
        EXPECT_EQ(read.has_value(), whole) << limit;
        if (whole) {
            EXPECT_TRUE(*read == text);
        } else {
            EXPECT_EQ(errno, EFBIG);
        }
    }
}

// Both returns convert to Result<int>, one from a Failure and one from a plain int.
Result<int> parsed(const std::string& text)
{
    if (text.empty())
        return Failure("nothing to read");
    return std::atoi(text.c_str());
}

TEST(Result, CarriesAValueOrItsReason)
{
    const Result<int> seven = parsed("7");
    ASSERT_TRUE(seven);
    EXPECT_EQ(*seven, 7);
    EXPECT_EQ(seven.value_or(0), 7);
    const Result<int> none = parsed("");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "nothing to read");
    EXPECT_EQ(none.value_or(-1), -1);
    EXPECT_THROW((void)none.value(), std::bad_variant_access);

    // A move-only value: the Result has to take the descriptor in and give it up again without a
    // copy.
    Result<FileDescriptor> owned = FileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(owned);
    const FileDescriptor taken = std::move(*owned);
    EXPECT_TRUE(taken);

    // With no value to carry, a default-made Result<void> is a success.
    const Result<void> done;
    EXPECT_TRUE(done);
    const Result<void> refused = Failure("refused");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "refused");
}

}  // namespace
}  // namespace vorn
