/*
 * Checks what an attachment share ends in, from the reading of a single answer up to a whole
 * upload over HTTP on loopback. A table of hand-built responses goes straight to
 * attachmentUploadResult; the fixture's tests script the server's replies, share a file from a
 * scratch folder and then read back the requests that arrived. A share that works makes two
 * requests, the upload and then a chat message carrying the id from the upload's answer, so the
 * request count shows where a share stopped. Replies are queued before the share that uses them.
 * The last test runs the upload in a child process instead, and ends it with a signal.
 */
#include "share/delivery/ShareSender.h"
#include "share/intake/CommandLine.h"
#include "share/service/AttachmentUpload.h"
#include "share/service/Multipart.h"
#include "tests/files/ShareBody.h"
#include "tests/files/TestFiles.h"
#include "tests/support/DevService.h"
#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. The probe is spawned with it, so the child sees
// the same TMPDIR as this process and a temporary file it made would land in the folder being
// checked.
extern char** environ;

namespace vorn {
namespace {

// Larger than a read of the upload buffer, so a body takes several.
constexpr std::size_t kMiB = 1024 * 1024;

using test::buildMultipartBody;
using test::LoopbackServer;
using test::ScriptedReply;

using Result = AttachmentUploadResult;

// Result holds either an id, as a string, or a ShareOutcome. Going through ShareOutcome::failed
// keeps a message from being taken for an id, which a bare std::string would be.
Result failure(const std::string& message)
{
    return ShareOutcome::failed(message);
}

// Starts from an HTTP answer that was received whole; the tests then change single fields to
// describe a transfer that broke off or something that wasn't HTTP.
HttpResponse answered(long status, std::string body)
{
    HttpResponse response;
    response.transfer = HttpResponse::Transfer::completed;
    response.isHttp = true;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// Expected wherever the status says accepted but no usable id came with it. The file may have
// arrived by then, so the text sends the user to look rather than to try again.
const std::string kBadAnswer = "Vorn's answer couldn't be used. Check in Vorn whether the file arrived.";

// The attachment's own order: an accepted answer (which must carry an id, and be read
// whole), then a failed transfer, then the service's reason, then 401/403, then the status.
TEST(AttachmentAnswer, IsClassifiedInTheAttachmentUploadsOwnOrder)
{
    HttpResponse timedOut = answered(0, "");
    timedOut.isHttp = false;
    timedOut.transfer = HttpResponse::Transfer::timedOut;
    HttpResponse failed = answered(0, "");
    failed.isHttp = false;
    failed.transfer = HttpResponse::Transfer::failed;
    // The body stops inside the id, so it isn't even JSON. The response below has a complete id
    // and still counts as unusable, because the transfer failed after it.
    HttpResponse acceptedThenTimedOut = answered(201, R"({"id":"at)");
    acceptedThenTimedOut.transfer = HttpResponse::Transfer::timedOut;
    HttpResponse acceptedThenFailed = answered(201, R"({"id":"att-1"})");
    acceptedThenFailed.transfer = HttpResponse::Transfer::failed;
    // A readable reason doesn't help here: the failed transfer is looked at first, so the expected
    // text is about the connection and not "Quota exceeded".
    HttpResponse refusedThenFailed = answered(500, R"({"reason":"Quota exceeded"})");
    refusedThenFailed.transfer = HttpResponse::Transfer::failed;
    // The body alone would pass as an accepted upload. With no HTTP status behind it the id must
    // be ignored, and the message reports error 0.
    HttpResponse notHttp = answered(200, R"({"id":"att-1"})");
    notHttp.isHttp = false;
    notHttp.status = 0;
    HttpResponse tooLarge = answered(500, "");
    tooLarge.bodyTooLarge = true;

    struct Case {
        const char* what;
        HttpResponse response;
        Result expected;
    };
    // Rows that fit two rules at once pin the order. A 403 with a reason gives that reason, while
    // a 403 whose reason is "" falls through to the expired session. A reason of the wrong type,
    // such as the number 5, counts as none and leaves the status message. Ids must be non-empty
    // strings: " ä b " keeps its spaces, and 42 as a number is refused.
    const Case cases[] = {
        {"201 with an id", answered(201, R"({"id":"att-42","size":3})"), std::string("att-42")},
        {"id taken unchanged", answered(200, R"({"id":" ä b "})"), std::string(" ä b ")},
        {"id as a number", answered(200, R"({"id":42})"), failure(kBadAnswer)},
        {"empty id", answered(200, R"({"id":""})"), failure(kBadAnswer)},
        {"no id", answered(200, R"({"name":"a.pdf"})"), failure(kBadAnswer)},
        {"empty body", answered(200, ""), failure(kBadAnswer)},
        {"bare string", answered(200, R"("att-1")"), failure(kBadAnswer)},
        {"array", answered(200, R"([{"id":"att-1"}])"), failure(kBadAnswer)},
        {"not JSON", answered(204, "id=att-1"), failure(kBadAnswer)},
        {"403 with a reason", answered(403, R"({"reason":"Attachments are off for your team"})"),
         ShareOutcome::failed("Attachments are off for your team")},
        {"401 with a reason", answered(401, R"({"reason":"Token revoked"})"), ShareOutcome::failed("Token revoked")},
        {"403 without a reason", answered(403, R"({"reason":""})"),
         failure("Your Vorn session has expired. Sign in again, then share.")},
        {"401 without a body", answered(401, ""), failure("Your Vorn session has expired. Sign in again, then share.")},
        {"500 with a reason", answered(500, R"({"reason":"Quota exceeded"})"), ShareOutcome::failed("Quota exceeded")},
        {"500 reason a number", answered(500, R"({"reason":5})"),
         ShareOutcome::failed("Vorn didn't accept this share (error 500).")},
        {"500 html", answered(500, "<html>oops</html>"), ShareOutcome::failed("Vorn didn't accept this share (error 500).")},
        {"500 too long to read", tooLarge, ShareOutcome::failed("Vorn didn't accept this share (error 500).")},
        {"302", answered(302, ""), ShareOutcome::failed("Vorn didn't accept this share (error 302).")},
        {"not HTTP", notHttp, ShareOutcome::failed("Vorn didn't accept this share (error 0).")},
        {"timeout", timedOut, failure("Couldn't reach Vorn. Check your connection and try again.")},
        {"transfer failed", failed, failure("Couldn't reach Vorn. Check your connection and try again.")},
        {"accepted, then a timeout in the body", acceptedThenTimedOut, failure(kBadAnswer)},
        {"accepted, then the body cut short", acceptedThenFailed, failure(kBadAnswer)},
        {"refused, then the body cut short", refusedThenFailed,
         failure("Couldn't reach Vorn. Check your connection and try again.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(attachmentUploadResult(c.response), c.expected);
    }
}

class FileShare : public ::testing::Test {
protected:
    // Runs while the members still exist, so the directory can be listed before tmp is destroyed.
    // Every test of the fixture gets this check, whatever else it looks at.
    void TearDown() override { EXPECT_EQ(tmp.leftovers(), std::vector<std::string> {}) << "a file left behind"; }

    SharedFile fileOf(const std::string& name, const std::string& contents)
    {
        auto path = scratch.file(name);
        test::writeFile(path, contents);
        return sharedFile(path);
    }

    // The shared files live outside the temporary directory that is checked for leftovers.
    test::TemporaryFolder scratch;
    test::TemporaryDirectoryScope tmp;
    LoopbackServer service;
    // Must stay below service: members are initialized in the order they are declared, and the
    // address comes from the running server.
    ShareSender sender {ServiceAccount {*Url::parse(service.url("/api/v1")), "token-1"}};
};

TEST_F(FileShare, FileIsUploadedThenAnnouncedInTheChatWithItsId)
{
    // 3,145,733 bytes: the odd 5 keep the size from being a multiple of a mebibyte, so the body
    // can't come out right by whole blocks alone.
    auto contents = test::patternBytes(3 * kMiB + 5);
    auto file = fileOf("Quarterly report.pdf", contents);
    // Replies are used in the order they are queued: this one answers the upload, the next one the
    // chat message.
    service.reply(ScriptedReply::status(201, R"({"id":"att-7f3"})"));
    service.reply(ScriptedReply::status(200, "{}"));
    EXPECT_EQ(sender.sendFile(file), ShareOutcome::succeeded("Sent to Vorn."));

    auto received = service.requests();
    ASSERT_EQ(received.size(), 2u);
    const auto& upload = received[0];
    EXPECT_EQ(upload.target, "/api/v1/attachments");
    EXPECT_EQ(upload.header("Authorization"), "Bearer token-1");
    auto boundary = test::boundaryOf(upload.header("Content-Type").value_or(""));
    EXPECT_EQ(upload.header("Content-Type"), multipartContentType(boundary));
    // "vorn-share-" is 11 characters and the UUID after it 36, which makes 47.
    EXPECT_EQ(boundary.size(), 47u);
    // The length is announced before the body is streamed, so it has to match the bytes that
    // really followed, framing included.
    EXPECT_EQ(upload.header("Content-Length"), std::to_string(upload.bodyBytes));
    EXPECT_TRUE(
        upload.body
        == buildMultipartBody(boundary, "filename", "Quarterly report.pdf", "Quarterly report.pdf", "application/pdf", contents));

    const auto& chat = received[1];
    EXPECT_EQ(chat.target, "/api/v1/chat");
    auto message = nlohmann::json::parse(chat.body);
    EXPECT_EQ(message["message"], "Shared a file: Quarterly report.pdf");
    EXPECT_EQ(message["attachments"], nlohmann::json::parse(R"([{"id":"att-7f3"}])"));
}

// A file's name is outside text: the chat message and the upload carry it cleaned alike, with
// no terminal control and no override that would show its extension reversed.
TEST_F(FileShare, TheNameIsCleanedInTheUploadAndTheChatMessageAlike)
{
    auto file = fileOf("invoice.exe", "MZ");
    // The name is replaced after the file is made, so the file on disk keeps a plain name. The
    // literal is split before "fdp" because a hex escape swallows the hex digits that follow it:
    // "\xAEfd" would be read as one escape. The special bytes are ESC, BEL, a lone 0x9B, U+202E
    // (right-to-left override) and, at the end, DEL.
    file.name
        = "Invoice\x1B]0;x\x07\x9B\xE2\x80\xAE"
          "fdp.exe\x7F";
    // EF BF BD is U+FFFD, the replacement character. ESC and DEL give one each; the run of BEL,
    // 0x9B and U+202E gives two. Printable remains such as "]0;x" stay as they are.
    const std::string cleaned
        = "Invoice\xEF\xBF\xBD]0;x\xEF\xBF\xBD\xEF\xBF\xBD"
          "fdp.exe\xEF\xBF\xBD";
    service.reply(ScriptedReply::status(201, R"({"id":"att-8"})"));
    ASSERT_TRUE(sender.sendFile(file).success);

    auto received = service.requests();
    ASSERT_EQ(received.size(), 2u);
    auto parts = test::parseShareBody(received[0].body, test::boundaryOf(received[0].header("Content-Type").value_or("")));
    ASSERT_TRUE(parts);
    EXPECT_EQ((*parts)[0].content, cleaned);
    EXPECT_EQ((*parts)[1].filename, cleaned);
    EXPECT_EQ(nlohmann::json::parse(received[1].body)["message"], "Shared a file: " + cleaned);
}

TEST_F(FileShare, ExactlyTheLimitIsUploadedOneByteMoreIsRefusedWithNothingSent)
{
    auto path = scratch.file("exact.bin");
    // 50 * 1024 * 1024 = 52,428,800, the largest size still accepted. A sparse file has that size
    // without its zeros being written to disk.
    test::makeSparseFile(path, 52'428'800);
    service.reply(ScriptedReply::status(201, R"({"id":"att-big"})"));
    EXPECT_TRUE(sender.sendFile(sharedFile(path)).success);
    auto received = service.requests();
    ASSERT_EQ(received.size(), 2u);
    auto boundary = test::boundaryOf(received[0].header("Content-Type").value_or(""));
    // The total is worked out from its parts: the multipart head, the payload and the close. A
    // payload cut short or padded by a single byte would show.
    EXPECT_EQ(received[0].bodyBytes,
              multipartHead(boundary, "filename", "exact.bin", "exact.bin", "application/octet-stream").size() + 52'428'800
                  + multipartClose(boundary).size());
    unlink(path.c_str());

    test::makeSparseFile(path, 52'428'801);
    EXPECT_EQ(sender.sendFile(sharedFile(path)), ShareOutcome::failed("This file is too large to share (the limit is 50 MB)."));
    // Still the two requests of the share above: the refusal came before any connection was used.
    EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(FileShare, FileWithoutAKnownSizeIsUploaded)
{
    auto file = fileOf("unsized.txt", "hello");
    service.reply(ScriptedReply::status(201, R"({"id":"att-9"})"));
    EXPECT_TRUE(sender.sendFile(file).success);
    ASSERT_EQ(service.requests().size(), 2u);
}

// What the service answers decides the outcome; only an upload with an id is announced.
TEST_F(FileShare, ServiceAnswersEndTheShareWithTheirOutcome)
{
    struct Case {
        const char* what;
        ScriptedReply reply;
        ShareOutcome expected;
    };
    // The reply that is cut short announces 40 bytes and carries 14, so its id is readable but the
    // body never completes. That must end like an answer without an id.
    const Case cases[] = {
        {"id as a number", ScriptedReply::status(200, R"({"id":12})"), ShareOutcome::failed(kBadAnswer)},
        {"empty answer", ScriptedReply::status(200, ""), ShareOutcome::failed(kBadAnswer)},
        {"id in a body cut short",
         {"HTTP/1.1 201 Created\r\nContent-Length: 40\r\n\r\n{\"id\":\"att-1\"}", {}, {}},
         ShareOutcome::failed(kBadAnswer)},
        {"403 with a reason", ScriptedReply::status(403, R"({"reason":"Uploads paused"})"),
         ShareOutcome::failed("Uploads paused")},
        {"403 without", ScriptedReply::status(403, "{}"),
         ShareOutcome::failed("Your Vorn session has expired. Sign in again, then share.")},
        {"500", ScriptedReply::status(500, "{}"), ShareOutcome::failed("Vorn didn't accept this share (error 500).")},
    };
    auto file = fileOf("a.pdf", "%PDF-1.7");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The server is shared by all rows and keeps earlier requests, so the count is taken
        // relative to this one.
        auto before = service.requests().size();
        service.reply(c.reply);
        EXPECT_EQ(sender.sendFile(file), c.expected);
        EXPECT_EQ(service.requests().size(), before + 1) << "a chat message followed a failed upload";
        EXPECT_EQ(tmp.leftovers(), std::vector<std::string> {});
    }
}

TEST_F(FileShare, UnreadableSourceSendsNothing)
{
    SharedFile gone {scratch.file("deleted.pdf"), "deleted.pdf", "application/pdf"};
    EXPECT_EQ(sender.sendFile(gone), ShareOutcome::failed("This file couldn't be read."));
    // On Linux a directory can be opened for reading without an error, so a successful open isn't
    // enough to call a source readable. It must end like the missing file above.
    SharedFile folder {scratch.path().string(), "folder", "inode/directory"};
    EXPECT_EQ(sender.uploadAttachment(folder), failure("This file couldn't be read."));
    EXPECT_TRUE(service.requests().empty());
}

// The body is streamed from the file itself: a temporary folder that is missing, or is not
// there at all, changes nothing.
TEST_F(FileShare, NeedsNoTemporaryFolder)
{
    auto readable = fileOf("fine.pdf", "%PDF");
    setenv("TMPDIR", (tmp.dir().path() / "missing").c_str(), 1);
    service.reply(ScriptedReply::status(201, R"({"id":"att-1"})"));
    EXPECT_EQ(sender.uploadAttachment(readable), Result(std::string("att-1")));
    // Put back before the fatal assertion below. The check above is an EXPECT, so its failure
    // still reaches this line and doesn't leave TMPDIR pointing at a missing folder.
    setenv("TMPDIR", tmp.dir().path().c_str(), 1);
    ASSERT_EQ(service.requests().size(), 1u);
}

// The limit is checked once more on the file as it is opened, and that size is what is
// sent: a file that was small when it was picked and grew past the limit since is refused
// without a request.
TEST_F(FileShare, LimitIsCheckedOnTheOpenedFile)
{
    auto path = scratch.file("growing.bin");
    test::writeFile(path, "small at first");
    auto picked = sharedFile(path);
    test::makeSparseFile(path, 52'428'801);
    EXPECT_EQ(sender.sendFile(picked), ShareOutcome::failed("This file is too large to share (the limit is 50 MB)."));
    EXPECT_TRUE(service.requests().empty());
    unlink(path.c_str());
}

TEST_F(FileShare, NoFileIsWrittenWhileTheUploadIsInFlight)
{
    auto file = fileOf("slow.bin", test::patternBytes(4 * kMiB));
    // Held by pointer so the test can destroy the server while the upload is still running.
    auto stalled = std::make_unique<LoopbackServer>();
    // The body is over 4 MiB, so at 100,000 bytes most of it is still to come and the upload is
    // surely under way.
    stalled->reply(ScriptedReply::stallAfter(100'000));
    ShareSender toStalled(ServiceAccount {*Url::parse(stalled->url("/api/v1")), "token-1"});
    Result result;
    std::thread upload([&] { result = toStalled.uploadAttachment(file); });
    ASSERT_TRUE(stalled->waitForStall(std::chrono::seconds(20)));
    EXPECT_EQ(tmp.leftovers(), std::vector<std::string> {});
    // Stopping the service drops the connection mid-body: a failed transfer.
    stalled.reset();
    // The server has to go first, or the upload could still be waiting on it here. The join also
    // makes result fit to read, since the thread writes it without a lock.
    upload.join();
    EXPECT_EQ(result, failure("Couldn't reach Vorn. Check your connection and try again."));
}

// A file that is written to while its body goes out is caught before the body's last piece:
// the service never gets a complete body, and no chat message announces it.
TEST_F(FileShare, FileChangedWhileSentIsNeitherCompletedNorAnnounced)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> change;
    };
    const Case cases[] = {
        {"rewritten in place at the same size",
         [](const std::string& path) {
             // A different seed gives other bytes of the same length, and opening without O_TRUNC
             // keeps the file's size throughout. A check of the size alone would miss this change.
             auto other = test::patternBytes(4 * kMiB, 99);
             int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
             close(fd);
         }},
        {"mode changed, so only its change time",
         [](const std::string& path) {
             EXPECT_EQ(chmod(path.c_str(), 0640), 0);
         }},
        {"a byte appended",
         [](const std::string& path) {
             // The temporary stream is closed at the end of the statement, so the byte is in the
             // file before the transfer goes on.
             std::ofstream(path, std::ios::app) << 'x';
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = fileOf("report.bin", test::patternBytes(4 * kMiB));
        bool changed = false;
        // Told from inside the transfer, once the first pieces of the body are out.
        auto changeOnce = [&](const TransferProgress& progress) {
            // Acts once, and strictly inside the body: at 0 nothing has gone out yet, and at the
            // total it would be too late to hold back the last piece.
            if (changed || progress.sent == 0 || progress.sent >= progress.total)
                return;
            changed = true;
            // Past the coarsest clock a file system may stamp times with.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            c.change(file.path);
        };
        LoopbackServer received;
        ShareSender observed(ServiceAccount {*Url::parse(received.url("/api/v1")), "token-1"}, changeOnce);
        // The server would accept the upload, so the failure expected below can only come from the
        // sender's own check.
        received.reply(ScriptedReply::status(201, R"({"id":"att-1"})"));

        EXPECT_EQ(observed.sendFile(file), ShareOutcome::failed("The file changed while it was being sent. Nothing was shared."));
        // Without this the row could fail to change the file at all and give no hint of it.
        EXPECT_TRUE(changed);
        auto requests = received.requests();
        // None is allowed too, as the server may not record a request whose body never completed.
        ASSERT_LE(requests.size(), 1u) << "a chat message followed";
        if (!requests.empty()) {
            // Fewer bytes than announced means the service can't take the body for complete. A
            // missing header becomes 0, and then the comparison fails, as no count is below it.
            EXPECT_LT(requests[0].bodyBytes, std::stoull(requests[0].header("Content-Length").value_or("0")));
        }
    }
}

// A file that reports no size but gives bytes (as /proc's do) has no size to announce or
// check: it is refused before anything is sent, whatever it is shared as.
TEST_F(FileShare, FileWithoutAFixedSizeIsRefusedBeforeSending)
{
    const std::string proc = "/proc/self/status";
    const ShareOutcome refused = ShareOutcome::failed("This is not a file of fixed size, so it can't be shared.");
    EXPECT_EQ(sender.sendFile({proc, "status", "text/plain"}), refused);
    EXPECT_EQ(sender.uploadImage(*Payload::fromFile(proc)), refused);
    EXPECT_EQ(sender.uploadRecording(*Payload::fromFile(proc), "status"), refused);
    EXPECT_TRUE(service.requests().empty());

    // Reports size 0 just like the /proc file, but reading it gives no bytes. The reported size
    // can't tell the two apart, so both cases are needed.
    auto empty = fileOf("empty.txt", "");
    service.reply(ScriptedReply::status(201, R"({"id":"att-2"})"));
    EXPECT_TRUE(sender.sendFile(empty).success) << "a truly empty file is still shared";
}

// A share interrupted mid-upload (Ctrl-C, a stop request, or killed outright) leaves no
// file behind: the body is streamed from the shared file. The development service takes
// the whole body, then holds its answer back.
TEST(InterruptedShare, LeavesNoBodyFileBehind)
{
    test::TemporaryFolder scratch;
    test::DevService service;
    test::TemporaryDirectoryScope tmp;
    auto path = scratch.file("recording-notes.bin");
    test::writeFile(path, test::patternBytes(6 * kMiB));
    // SIGKILL can't be caught, so no cleanup code gets to run: the folder stays empty only if no
    // file was made in the first place.
    for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        // Set anew for each signal because it applies once. The 120 seconds outlast the wait
        // below, so the probe is still without an answer when the signal comes.
        service.setFault({{"endpoint", "attachments"}, {"stall_seconds", 120}, {"once", true}});
        auto before = service.inbox().size();
        std::vector<const char*> argv {VORN_UPLOAD_PROBE, service.baseUrl().c_str(), service.token().c_str(), path.c_str(),
                                       nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, VORN_UPLOAD_PROBE, nullptr, nullptr, const_cast<char**>(argv.data()), environ), 0);
        bool arrived = false;
        // 400 rounds of 50 ms: up to 20 seconds for the upload to show up in the inbox.
        for (int waited = 0; waited < 400 && !arrived; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            arrived = service.inbox().size() > before;
        }
        ASSERT_TRUE(arrived) << "the upload never reached the service";
        EXPECT_EQ(service.inbox().back()["valid"], true) << service.inbox().back().dump();
        EXPECT_EQ(tmp.leftovers(), std::vector<std::string> {});
        kill(child, signal);
        int status = 0;
        // Waits until the child is gone, so the last look at the folder can't come before
        // something the child still did.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The probe must have died of the signal. A normal exit would mean the share had ended by
        // itself and nothing was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(tmp.leftovers(), std::vector<std::string> {});
    }
}

}  // namespace
}  // namespace vorn
