// vorn-share from end to end in the terminal, confined as it always is: the command reads
// its credentials from a real gnome-keyring and sends to the real vorn-devservice; each case
// checks what the command printed and what arrived in the inbox.
#include "tests/e2e/ShareTest.h"
#include "tests/support/TestImages.h"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace vorn::test {
namespace {

std::string sending()
{
    return std::string("Sharing…\n");
}

class ShareCommandTest : public ShareTest {
protected:
    ShareRun share(std::vector<std::string> arguments, std::string standardInput = {})
    {
        ShareRunOptions options;
        options.arguments = std::move(arguments);
        options.standardInput = std::move(standardInput);
        return ShareTest::share(options);
    }
};

// What one kind of item sends: the endpoint(s) in order and what each record must hold.
struct Delivery {
    const char* name;
    std::vector<std::string> arguments;
    std::string standardInput;
    const char* outcome;
    std::function<void(const nlohmann::json& inbox, const DevService& service, const ShareFiles& files)> arrived;
    // Said on standard error after the sending text.
    std::string alsoSaid {};
};

void expectChat(const nlohmann::json& record, const std::string& message)
{
    EXPECT_EQ(record["endpoint"], "chat");
    EXPECT_EQ(record["json"]["message"], message);
    EXPECT_EQ(record["json"]["voice_mode"], false);
}

TEST_F(ShareCommandTest, EachKindOfItemArrivesAsItsRequest)
{
    signIn(service->token());
    const Delivery deliveries[] = {
        {"text",
         {"--no-gui", "--text",
          "Gr\xC3\xBC\xC3\x9F"
          "e, %s {} as typed"},
         {},
         "Sent to Vorn.",
         [](const nlohmann::json& inbox, const DevService&, const ShareFiles&) {
             ASSERT_EQ(inbox.size(), 1u);
             expectChat(inbox[0],
                        "Gr\xC3\xBC\xC3\x9F"
                        "e, %s {} as typed");
         }},
        {"web link",
         {"--no-gui", "https://example.com/notes?week=12#top"},
         {},
         "Sent to Vorn.",
         [](const nlohmann::json& inbox, const DevService&, const ShareFiles&) {
             ASSERT_EQ(inbox.size(), 1u);
             expectChat(inbox[0], "Take a look at this: https://example.com/notes?week=12#top");
         }},
        {"standard input",
         {"--no-gui", "-"},
         "first line\nsecond line\n",
         "Sent to Vorn.",
         [](const nlohmann::json& inbox, const DevService&, const ShareFiles&) {
             ASSERT_EQ(inbox.size(), 1u);
             expectChat(inbox[0], "first line\nsecond line\n");
         }},
        {"image file",
         {"--no-gui", ShareFiles::kImage},
         {},
         "Sent to Vorn.",
         [](const nlohmann::json& inbox, const DevService& service, const ShareFiles&) {
             ASSERT_EQ(inbox.size(), 1u);
             EXPECT_EQ(inbox[0]["endpoint"], "upload");
             EXPECT_EQ(inbox[0]["file"]["name"], "shared.jpg");
             EXPECT_EQ(inbox[0]["file"]["content_type"], "image/jpeg");
             EXPECT_EQ(inbox[0]["fields"]["message"], "I've shared an image with you.");
             // A PNG goes as the JPEG it converts to.
             auto jpeg = decodeJpeg(service.storedFile(inbox[0]));
             ASSERT_TRUE(jpeg) << "not a JPEG";
             EXPECT_EQ(jpeg->width, 4);
             EXPECT_EQ(jpeg->height, 3);
         }},
        {"recording",
         {"--no-gui", ShareFiles::kRecording},
         {},
         "Recording sent to Vorn.",
         [](const nlohmann::json& inbox, const DevService& service, const ShareFiles& files) {
             ASSERT_EQ(inbox.size(), 1u);
             EXPECT_EQ(inbox[0]["endpoint"], "meetings/upload");
             EXPECT_EQ(inbox[0]["fields"]["meeting_title"], "Weekly sync");
             EXPECT_EQ(inbox[0]["file"]["name"], ShareFiles::kRecording);
             EXPECT_EQ(service.storedFile(inbox[0]), files.contents(ShareFiles::kRecording));
         }},
        {"document",
         {"--no-gui", ShareFiles::kDocument},
         {},
         "Sent to Vorn.",
         [](const nlohmann::json& inbox, const DevService& service, const ShareFiles& files) {
             ASSERT_EQ(inbox.size(), 2u);
             EXPECT_EQ(inbox[0]["endpoint"], "attachments");
             EXPECT_EQ(inbox[0]["file"]["name"], ShareFiles::kDocument);
             EXPECT_EQ(service.storedFile(inbox[0]), files.contents(ShareFiles::kDocument));
             expectChat(inbox[1], "Shared a file: Quarterly report.pdf");
             ASSERT_TRUE(inbox[1]["json"]["attachments"].is_array());
             EXPECT_EQ(inbox[1]["json"]["attachments"][0]["id"], inbox[0]["attachment_id"]);
         }},
    };
    for (const auto& delivery : deliveries) {
        SCOPED_TRACE(delivery.name);
        auto before = service->inbox().size();
        auto run = share(delivery.arguments, delivery.standardInput);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, line(delivery.outcome));
        EXPECT_EQ(run.err, sending() + delivery.alsoSaid);
        auto inbox = service->inbox();
        nlohmann::json added = nlohmann::json::array();
        for (std::size_t i = before; i < inbox.size(); ++i) {
            EXPECT_TRUE(inbox[i]["valid"]) << inbox[i].dump();
            added.push_back(inbox[i]);
        }
        delivery.arrived(added, *service, *files);
    }
}

// A file share's upload and the chat message that names it go on one connection: another
// connection would cost a TCP and a TLS handshake more, two round trips on a slow link.
TEST_F(ShareCommandTest, AFileShareSendsBothRequestsOnOneConnection)
{
    signIn(service->token());
    auto run = share({"--no-gui", ShareFiles::kDocument});
    ASSERT_EQ(run.status, 0) << run.err;
    auto inbox = service->inbox();
    ASSERT_EQ(inbox.size(), 2u);
    EXPECT_EQ(inbox[0]["endpoint"], "attachments");
    EXPECT_EQ(inbox[1]["endpoint"], "chat");
    EXPECT_EQ(inbox[1]["remote_port"], inbox[0]["remote_port"]) << "the chat message came on a connection of its own";
}

// Image files are converted in the confined process itself: every format but JPEG goes as
// JPEG, on white where it was transparent; a JPEG goes byte for byte; a file that holds no
// picture goes as a file; a conversion over the image limit is refused.
TEST_F(ShareCommandTest, ImageFilesArriveAsJpegAndUndecodableOnesAsFiles)
{
    signIn(service->token());
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0") + "sent as it is, never decoded";
    const Rgba red {255, 0, 0}, blue {0, 0, 255}, white {255, 255, 255};
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        std::vector<std::string> endpoints;
        std::vector<std::pair<int, Rgba>> pixels;  // x on the middle row, and the colour there
        std::string outcome = "Sent to Vorn.";
    };
    const Case cases[] = {
        {"transparent.png", halfTransparentPng(), 0, {"upload"}, {{4, red}, {27, white}}},
        {"drawing.svg", halfBlueSvg(), 0, {"upload"}, {{4, blue}, {27, white}}},
        {"anim.gif", tinyGif(), 0, {"upload"}, {}},
        {"photo.jpg", jpeg, 0, {"upload"}, {}},
        {"broken.png", "\x89PNG\r\n\x1a\n but no picture", 0, {"attachments", "chat"}, {}},
        {"noise.png", noisePngWithLargeJpeg(), 1, {}, {}, "This image is too large to share (the limit is 8 MB)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(files->directory() / c.name, std::ios::binary) << c.bytes;
        auto before = service->inbox().size();
        auto run = share({"--no-gui", c.name});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.status == 0 ? line(c.outcome) : "");
        EXPECT_EQ(run.err, sending() + (c.status == 0 ? "" : line(c.outcome)));
        auto inbox = service->inbox();
        ASSERT_EQ(inbox.size(), before + c.endpoints.size());
        for (std::size_t i = 0; i < c.endpoints.size(); ++i)
            EXPECT_EQ(inbox[before + i]["endpoint"], c.endpoints[i]);
        if (c.endpoints != std::vector<std::string> {"upload"})
            continue;
        const auto& record = inbox[before];
        EXPECT_EQ(record["file"]["name"], "shared.jpg");
        EXPECT_EQ(record["file"]["content_type"], "image/jpeg");
        auto stored = service->storedFile(record);
        if (c.bytes == jpeg) {
            EXPECT_EQ(stored, jpeg);
            continue;
        }
        auto decoded = decodeJpeg(stored);
        ASSERT_TRUE(decoded) << "not a JPEG";
        for (const auto& [x, colour] : c.pixels) {
            auto got = decoded->at(x, decoded->height / 2);
            EXPECT_TRUE(near(got, colour)) << "at x " << x << ": " << int(got.r) << " " << int(got.g) << " " << int(got.b);
        }
    }
    EXPECT_EQ(service->inbox().back()["json"]["message"], "Shared a file: broken.png");
}

// gdk-pixbuf and its image libraries are loaded only when an image file has to be converted:
// the dynamic loader's own log of each run (and of its children) says what was loaded.
TEST_F(ShareCommandTest, ImageLibrariesAreLoadedOnlyToConvertAnImage)
{
    signIn(service->token());
    std::ofstream(files->directory() / "photo.jpg", std::ios::binary) << std::string("\xFF\xD8\xFF\xE0 as it is");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool loadsPixbuf;
    };
    const Case cases[] = {
        {"text", {"--no-gui", "--text", "hello"}, false},
        {"JPEG file", {"--no-gui", "photo.jpg"}, false},
        {"PNG file", {"--no-gui", ShareFiles::kImage}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder logs;
        ShareRunOptions options;
        options.arguments = c.arguments;
        options.environment = {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", logs.file("ld")}};
        auto run = ShareTest::share(options);
        EXPECT_EQ(run.status, 0) << run.err;
        std::string loaded;
        for (const auto& name : logs.entries())
            loaded += readFile(logs.file(name));
        ASSERT_NE(loaded.find("libcurl"), std::string::npos) << "no loader log";
        EXPECT_EQ(loaded.find("libgdk_pixbuf") != std::string::npos, c.loadsPixbuf);
    }
}

// From the command line one run shares every item, one after another in the order given, over
// one connection: each gets a line naming it, on standard output when it was sent and on
// standard error when not; the exit status is 0 only when all were sent. One item is reported
// as it always was.
TEST_F(ShareCommandTest, SeveralItemsAreSentEachInTurnWithALineEach)
{
    signIn(service->token());
    auto path = [this](const char* name) {
        return (files->directory() / name).string();
    };
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
        std::vector<std::string> endpoints;
    };
    const Case cases[] = {
        {"three files",
         {"--no-gui", ShareFiles::kDocument, ShareFiles::kImage, ShareFiles::kRecording},
         0,
         path(ShareFiles::kDocument) + ": Sent to Vorn.\n" + path(ShareFiles::kImage) + ": Sent to Vorn.\n"
             + path(ShareFiles::kRecording) + ": Recording sent to Vorn.\n",
         "",
         {"attachments", "chat", "upload", "meetings/upload"}},
        {"a file over the limit first",
         {"--no-gui", ShareFiles::kOverLimit, "--text", "hello", "https://example.com"},
         1,
         "--text: Sent to Vorn.\nhttps://example.com: Sent to Vorn.\n",
         path(ShareFiles::kOverLimit) + ": This file is too large to share (the limit is 50 MB).\n",
         {"chat", "chat"}},
        {"a missing file and a folder among them",
         {"--no-gui", "missing.txt", "--text", "still sent", "."},
         1,
         "--text: Sent to Vorn.\n",
         "missing.txt: no such file: missing.txt\n.: not a regular file: .\n",
         {"chat"}},
        {"one item", {"--no-gui", "--text", "alone"}, 0, line("Sent to Vorn."), "", {"chat"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto before = service->inbox().size();
        auto run = share(each.arguments);
        EXPECT_EQ(run.status, each.status);
        EXPECT_EQ(run.out, each.out);
        EXPECT_EQ(run.err, sending() + each.err);
        auto inbox = service->inbox();
        ASSERT_EQ(inbox.size(), before + each.endpoints.size());
        for (std::size_t i = 0; i < each.endpoints.size(); ++i)
            EXPECT_EQ(inbox[before + i]["endpoint"], each.endpoints[i]);
        // One connection for the whole run.
        for (std::size_t i = before + 1; i < inbox.size(); ++i)
            EXPECT_EQ(inbox[i]["remote_port"], inbox[before]["remote_port"]);
    }
}

TEST_F(ShareCommandTest, RefusalsSendNothing)
{
    struct Refusal {
        const char* name;
        std::function<void()> credentials;
        std::vector<std::string> arguments;
        const char* outcome;
    };
    const Refusal refusals[] = {
        {"signed out", [] {}, {"--no-gui", "--text", "hello"}, "Sign in to Vorn first, then share again."},
        {"token without address",
         [this] { storeCredential("session_token", service->token()); },
         {"--no-gui", ShareFiles::kDocument},
         "Sign in to Vorn first, then share again."},
        // Signing in again would store the same address: the refusal says what is wrong with it.
        {"address neither https nor this machine",
         [this] {
             storeCredential("session_token", service->token());
             storeCredential("api_host", "http://vorn.example/api/");
         },
         {"--no-gui", "--text", "hello"},
         "The stored Vorn address isn't allowed: it must use https, or point to this computer."},
        {"file over the limit",
         [this] { signIn(service->token()); },
         {"--no-gui", ShareFiles::kOverLimit},
         "This file is too large to share (the limit is 50 MB)."},
        {"empty text",
         [this] { signIn(service->token()); },
         {"--no-gui", "--text", ""},
         "There is nothing here that can be shared."},
        {"empty standard input",
         [this] { signIn(service->token()); },
         {"--no-gui", "-"},
         "There is nothing here that can be shared."},
        {"not a file of fixed size",
         [this] { signIn(service->token()); },
         {"--no-gui", "/proc/self/status"},
         "This is not a file of fixed size, so it can't be shared."},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        refusal.credentials();
        auto run = share(refusal.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, sending() + line(refusal.outcome));
        EXPECT_EQ(service->inbox().size(), 0u);
    }
}

TEST_F(ShareCommandTest, AnExpiredSessionIsReportedAndNothingElseIsSent)
{
    signIn("expired-token");
    auto run = share({"--no-gui", ShareFiles::kDocument});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, sending() + line("Your Vorn session has expired. Sign in again, then share."));
    auto inbox = service->inbox();
    ASSERT_EQ(inbox.size(), 1u) << "no chat message after a refused attachment";
    EXPECT_EQ(inbox[0]["endpoint"], "attachments");
    EXPECT_EQ(inbox[0]["status"], 401);
}

// A delivered share is a success even when nobody reads what the command prints.
TEST_F(ShareCommandTest, ADeliveredShareSucceedsWithStandardOutputClosed)
{
    signIn(service->token());
    ShareRunOptions options;
    options.arguments = {"--no-gui", "--text", "hello"};
    options.standardOutputClosed = true;
    auto run = ShareTest::share(options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(service->inbox().size(), 1u);
}

// A display is named but no window can come: the command says why, in one line, and the share
// goes on in the terminal. The display named is one nobody serves; the lone copy of the command
// has no window program beside it.
TEST_F(ShareCommandTest, AWindowThatCantBeOpenedIsExplainedAndTheTerminalShares)
{
    signIn(service->token());
    TemporaryFolder lone;
    std::filesystem::copy_file(std::string(VORN_BIN_DIR) + "/vorn-share", lone / "vorn-share");
    const std::string unserved = ":65535";
    struct Case {
        const char* name;
        std::filesystem::path program;
        std::string why;
    };
    const Case cases[] = {
        {"no display answers", {}, "no connection to the display " + unserved},
        {"no window program", lone / "vorn-share", "vorn-share-gtk was not found"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        ShareRunOptions options;
        options.arguments = {"--text", each.name};
        options.window = true;
        options.environment = {{"DISPLAY", unserved}};
        options.unset = {"WAYLAND_DISPLAY"};
        options.program = each.program;
        auto run = ShareTest::share(options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, line("Sent to Vorn."));
        EXPECT_EQ(run.err,
                  line("vorn-share: the window can't be opened (" + each.why + "); sharing in the terminal") + sending());
        EXPECT_EQ(service->inbox().back()["json"]["message"], each.name);
    }
}

// What the service or the command line hands in reaches the terminal without a control
// character: no title set, no screen cleared, no line printed as if by the command.
TEST_F(ShareCommandTest, OutsideTextReachesTheTerminalClean)
{
    signIn(service->token());
    service->setFault(
        {{"endpoint", "chat"},
         {"status", 500},
         {"body", "{\"reason\":\"\\u001b]0;owned\\u0007\\u001b[2J\\u001b[HQuota exceeded\\r\\nvorn-share: Sent.\"}"}});
    const std::string replacement = "\xEF\xBF\xBD";
    auto refused = share({"--no-gui", "--text", "hello"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              sending() + replacement + "]0;owned" + replacement + replacement + "[2J" + replacement
                  + "[HQuota exceeded vorn-share: Sent.\n");
    service->clearFaults();

    auto usage = share({"--no-gui", "\x1B]0;owned\x07\x1B[2Jmissing\r\nvorn-share: Sent.txt"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err.find('\x1B'), std::string::npos) << usage.err;
    EXPECT_NE(usage.err.find("no such file: " + replacement + "]0;owned" + replacement + replacement
                             + "[2Jmissing vorn-share: Sent.txt\n"),
              std::string::npos)
        << usage.err;

    // A file's name reaches the chat as cleaned as a reason reaches the terminal.
    const std::string name = "notes\x1B[31m\x07\xE2\x80\xAEtxt.exe";
    std::ofstream(files->directory() / name) << "notes";
    auto shared = share({"--no-gui", name});
    EXPECT_EQ(shared.status, 0) << shared.err;
    auto inbox = service->inbox();
    ASSERT_EQ(inbox.size(), 3u);
    EXPECT_EQ(inbox[1]["endpoint"], "attachments");
    expectChat(inbox[2], "Shared a file: notes" + replacement + "[31m" + replacement + "txt.exe");
}

// Where the kernel lacks what the confinement needs, the share goes on and says so once: on a
// terminal there, elsewhere in the journal, never in what a script reads.
TEST_F(ShareCommandTest, LessConfinementIsToldOnceAndTheShareGoesOn)
{
    signIn(service->token());
    const std::string notice = "vorn-share: running less confined than it could be: kernel offers no Landlock";
    for (ShareOutput output : {ShareOutput::terminal, ShareOutput::files}) {
        SCOPED_TRACE(output == ShareOutput::terminal ? "terminal" : "files");
        ShareRunOptions options;
        options.arguments = {"--no-gui", "--text", "hello"};
        options.output = output;
        options.program = VORN_SHARE_WITHOUT_LANDLOCK;
        auto run = ShareTest::share(options);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        std::string said = run.out + run.err;
        auto first = said.find(notice);
        if (output == ShareOutput::terminal) {
            ASSERT_NE(first, std::string::npos) << said;
            EXPECT_EQ(said.find(notice, first + 1), std::string::npos) << said;
        } else {
            EXPECT_EQ(run.err, sending());
            EXPECT_EQ(run.out, line("Sent to Vorn."));
        }
    }
    auto inbox = service->inbox();
    ASSERT_EQ(inbox.size(), 2u);
    expectChat(inbox[0], "hello");
    expectChat(inbox[1], "hello");
}

// --url takes only what a bare item takes: an http or https address with a host.
TEST_F(ShareCommandTest, AnAddressThatIsNoWebLinkIsAUsageError)
{
    signIn(service->token());
    for (const char* address : {"javascript:alert(document.cookie)", "data:text/html,<script>alert(1)</script>", "http://"}) {
        SCOPED_TRACE(address);
        auto run = share({"--no-gui", "--url", address});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("not a valid web address"), std::string::npos) << run.err;
    }
    EXPECT_EQ(service->inbox().size(), 0u);
}

// While the service holds an upload, the command is confined and writes no file: every
// file it holds open is open for reading only, the body comes from the shared file itself.
// Killed there, it leaves nothing behind.
TEST_F(ShareCommandTest, TheUploadWritesNoFile)
{
    signIn(service->token());
    service->setFault({{"endpoint", "attachments"}, {"stall_seconds", 30}});
    bool seenInFlight = false;
    ShareRunOptions options;
    options.arguments = {"--no-gui", ShareFiles::kDocument};
    options.timeout = std::chrono::seconds(60);
    options.whileRunning = [&](pid_t pid) {
        if (seenInFlight)
            return;
        std::string process = "/proc/" + std::to_string(pid);
        bool sharedFileOpen = false;
        std::vector<std::string> openForWriting;
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator(process + "/fd", error)) {
            auto target = std::filesystem::read_symlink(fd.path(), error).string();
            // Standard input and output are the caller's.
            if (std::stoi(fd.path().filename().string()) <= 2 || target.empty() || target[0] != '/'
                || target.starts_with("/dev/"))
                continue;
            sharedFileOpen |= target.ends_with(ShareFiles::kDocument);
            std::ifstream info(process + "/fdinfo/" + fd.path().filename().string());
            std::string field;
            unsigned flags = 0;
            while (info >> field) {
                if (field == "flags:")
                    info >> std::oct >> flags;
            }
            if ((flags & O_ACCMODE) != O_RDONLY)
                openForWriting.push_back(target);
        }
        if (!sharedFileOpen)
            return;
        seenInFlight = true;
        EXPECT_EQ(openForWriting, std::vector<std::string> {});
        std::ifstream status(process + "/status");
        std::string entry;
        bool noNewPrivileges = false;
        while (std::getline(status, entry))
            noNewPrivileges |= entry == "NoNewPrivs:\t1";
        EXPECT_TRUE(noNewPrivileges) << "the command runs unconfined";
        ::kill(pid, SIGKILL);
    };
    auto run = ShareTest::share(options);
    EXPECT_TRUE(seenInFlight) << "the shared file was never seen open: " << run.err;
    service->clearFaults();
}

// The percentages of the meter's lines: each is redrawn after a carriage return and ends by
// erasing the rest of the line.
std::vector<int> meterPercentages(const std::string& drawn)
{
    std::vector<int> percentages;
    for (std::size_t at = drawn.find('\r'); at != std::string::npos; at = drawn.find('\r', at + 1)) {
        auto end = drawn.find("\x1b[K", at);
        if (end == at + 1)
            continue;  // the clearing
        percentages.push_back(std::atoi(drawn.c_str() + at + 1));
    }
    return percentages;
}

// A long upload on a terminal shows a meter on standard error, redrawn in place with a
// percentage that only grows, and erased before the outcome, which then stands on its own
// line. Standard error that is not a terminal, --no-progress and a short share show none.
TEST_F(ShareCommandTest, ALongUploadShowsAMeterOnlyOnATerminal)
{
    signIn(service->token());
    // Read at 4 MiB/s, 12,000,000 bytes take about three seconds, whatever the socket
    // buffers between the two take in at first.
    const std::string slowFile = "long recording.bin";
    std::ofstream(files->directory() / slowFile, std::ios::binary) << std::string(12'000'000, 'v');
    struct Case {
        const char* name;
        ShareOutput output;
        std::vector<std::string> arguments;
        bool slow;
        bool meter;
    };
    const Case cases[] = {
        {"terminal", ShareOutput::terminal, {"--no-gui", slowFile}, true, true},
        {"standard error a pipe", ShareOutput::terminalAndPipe, {"--no-gui", slowFile}, true, false},
        {"--no-progress", ShareOutput::terminal, {"--no-gui", "--no-progress", slowFile}, true, false},
        {"short share", ShareOutput::terminal, {"--no-gui", ShareFiles::kDocument}, false, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        if (each.slow)
            service->setFault({{"endpoint", "attachments"}, {"read_bytes_per_second", 4 * 1024 * 1024}, {"once", true}});
        ShareRunOptions options;
        options.arguments = each.arguments;
        options.output = each.output;
        auto run = ShareTest::share(options);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        std::string drawn = run.out + run.err;
        auto percentages = meterPercentages(drawn);
        if (!each.meter) {
            EXPECT_EQ(drawn.find_first_of("\r\x1b"), std::string::npos) << drawn;
            if (each.output == ShareOutput::terminalAndPipe) {
                EXPECT_EQ(run.err, sending());
                EXPECT_EQ(run.out, line("Sent to Vorn."));
            }
            continue;
        }
        EXPECT_EQ(run.err, "") << "both go to the one terminal";
        ASSERT_GE(percentages.size(), 3u) << drawn;
        EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end())) << drawn;
        EXPECT_LT(percentages.front(), percentages.back()) << drawn;
        EXPECT_LE(percentages.back(), 100);
        EXPECT_TRUE(drawn.starts_with(sending() + "\r")) << drawn;
        // Erased, then the outcome from the start of the line; nothing drawn after it.
        EXPECT_TRUE(drawn.ends_with("\x1b[K\r\x1b[K" + line("Sent to Vorn."))) << drawn;
        std::printf("%s: %zu meter lines, from %d%% to %d%%\n", each.name, percentages.size(), percentages.front(),
                    percentages.back());
    }
    auto inbox = service->inbox();
    ASSERT_EQ(inbox.size(), 2 * std::size(cases));
    for (const auto& record : inbox)
        EXPECT_TRUE(record["valid"]) << record.dump();
}

// The lines a terminal shows of what was drawn: split where a carriage return or a line feed
// starts a line again, with the erasing escapes taken out; empty ones left out.
std::vector<std::string> shownLines(std::string drawn)
{
    for (auto at = drawn.find("\x1b[K"); at != std::string::npos; at = drawn.find("\x1b[K", at))
        drawn.erase(at, 3);
    std::vector<std::string> lines;
    std::string current;
    for (char c : drawn + "\n") {
        if (c != '\r' && c != '\n') {
            current += c;
            continue;
        }
        if (!current.empty())
            lines.push_back(current);
        current.clear();
    }
    return lines;
}

// Columns a line takes: one a character.
std::size_t columnsOf(const std::string& line)
{
    return static_cast<std::size_t>(
        std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A narrow terminal gets a meter that fits, never one that wraps and scrolls at each redraw:
// at 40 columns no line the command writes is wider, and a terminal narrowed during the upload
// gets narrower lines from then on.
TEST_F(ShareCommandTest, TheMeterFitsTheTerminalsWidth)
{
    signIn(service->token());
    // At 4 MiB/s, about four seconds: the meter shows from the first second on.
    const std::string slowFile = "long recording.bin";
    std::ofstream(files->directory() / slowFile, std::ios::binary) << std::string(16'000'000, 'v');
    struct Case {
        const char* name;
        unsigned short columns;
        std::optional<TerminalResize> resize;
    };
    const Case cases[] = {
        {"40 columns", 40, std::nullopt},
        {"80 columns narrowed to 30", 80, TerminalResize {std::chrono::milliseconds(2200), 30}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        service->setFault({{"endpoint", "attachments"}, {"read_bytes_per_second", 4 * 1024 * 1024}, {"once", true}});
        ShareRunOptions options;
        options.arguments = {"--no-gui", slowFile};
        options.output = ShareOutput::terminal;
        options.columns = each.columns;
        options.resize = each.resize;
        auto run = ShareTest::share(options);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        auto lines = shownLines(run.out);
        for (const auto& line : lines)
            EXPECT_LE(columnsOf(line), each.columns) << "\"" << line << "\"";
        auto meter = meterPercentages(run.out);
        ASSERT_GE(meter.size(), 3u) << run.out;
        EXPECT_TRUE(lines.back().ends_with("Sent to Vorn.")) << lines.back();
        if (!each.resize)
            continue;
        // The meter's first line and its last, before the outcome.
        const std::string& first = lines[1];
        const std::string& last = lines[lines.size() - 2];
        EXPECT_GT(columnsOf(first), each.resize->columns) << first;
        EXPECT_LE(columnsOf(last), each.resize->columns) << last;
    }
}

}  // namespace
}  // namespace vorn::test
