// vorn-share from end to end in the terminal, confined as it always is: the command reads
// its credentials from a real gnome-keyring and sends to the real vorn-devservice; each case
// checks what the command printed and what arrived in the inbox.
#include "tests/e2e/ShareTest.h"

#include <signal.h>

#include <fstream>
#include <functional>

namespace vorn::test {
namespace {

std::string sending()
{
    return std::string(englishText("share.sending")) + "\n";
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
    const char* outcomeKey;
    std::function<void(const nlohmann::json& inbox, const DevService& service, const ShareFiles& files)> arrived;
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
        { "text", { "--no-gui", "--text", "Gr\xC3\xBC\xC3\x9F" "e, %s {} as typed" }, {}, "share.sent",
          [](const nlohmann::json& inbox, const DevService&, const ShareFiles&) {
              ASSERT_EQ(inbox.size(), 1u);
              expectChat(inbox[0], "Gr\xC3\xBC\xC3\x9F" "e, %s {} as typed");
          } },
        { "web link", { "--no-gui", "https://example.com/notes?week=12#top" }, {}, "share.sent",
          [](const nlohmann::json& inbox, const DevService&, const ShareFiles&) {
              ASSERT_EQ(inbox.size(), 1u);
              expectChat(inbox[0], "Take a look at this: https://example.com/notes?week=12#top");
          } },
        { "standard input", { "--no-gui", "-" }, "first line\nsecond line\n", "share.sent",
          [](const nlohmann::json& inbox, const DevService&, const ShareFiles&) {
              ASSERT_EQ(inbox.size(), 1u);
              expectChat(inbox[0], "first line\nsecond line\n");
          } },
        { "image file", { "--no-gui", ShareFiles::kImage }, {}, "share.sent",
          [](const nlohmann::json& inbox, const DevService& service, const ShareFiles& files) {
              ASSERT_EQ(inbox.size(), 1u);
              EXPECT_EQ(inbox[0]["endpoint"], "upload");
              EXPECT_EQ(inbox[0]["file"]["name"], "shared.jpg");
              EXPECT_EQ(inbox[0]["fields"]["message"], "I've shared an image with you.");
              // The file is an image already: its bytes go unchanged, whatever its format.
              EXPECT_EQ(service.storedFile(inbox[0]), files.contents(ShareFiles::kImage));
          } },
        { "recording", { "--no-gui", ShareFiles::kRecording }, {}, "share.meeting_sent",
          [](const nlohmann::json& inbox, const DevService& service, const ShareFiles& files) {
              ASSERT_EQ(inbox.size(), 1u);
              EXPECT_EQ(inbox[0]["endpoint"], "meetings/upload");
              EXPECT_EQ(inbox[0]["fields"]["meeting_title"], "Weekly sync");
              EXPECT_EQ(inbox[0]["file"]["name"], ShareFiles::kRecording);
              EXPECT_EQ(service.storedFile(inbox[0]), files.contents(ShareFiles::kRecording));
          } },
        { "document", { "--no-gui", ShareFiles::kDocument }, {}, "share.sent",
          [](const nlohmann::json& inbox, const DevService& service, const ShareFiles& files) {
              ASSERT_EQ(inbox.size(), 2u);
              EXPECT_EQ(inbox[0]["endpoint"], "attachments");
              EXPECT_EQ(inbox[0]["file"]["name"], ShareFiles::kDocument);
              EXPECT_EQ(service.storedFile(inbox[0]), files.contents(ShareFiles::kDocument));
              expectChat(inbox[1], localizedFormat("share.file_message", ShareFiles::kDocument));
              ASSERT_TRUE(inbox[1]["json"]["attachments"].is_array());
              EXPECT_EQ(inbox[1]["json"]["attachments"][0]["id"], inbox[0]["attachment_id"]);
          } },
        // Only the first item that can be sent is sent.
        { "first of several", { "--no-gui", ShareFiles::kDocument, "--text", "not this" }, {}, "share.sent",
          [](const nlohmann::json& inbox, const DevService&, const ShareFiles&) {
              ASSERT_EQ(inbox.size(), 2u);
              EXPECT_EQ(inbox[0]["endpoint"], "attachments");
              EXPECT_NE(inbox[1]["json"]["message"], "not this");
          } },
    };
    for (const auto& delivery : deliveries) {
        SCOPED_TRACE(delivery.name);
        auto before = service->inbox().size();
        auto run = share(delivery.arguments, delivery.standardInput);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, line(delivery.outcomeKey));
        EXPECT_EQ(run.err, sending());
        auto inbox = service->inbox();
        nlohmann::json added = nlohmann::json::array();
        for (std::size_t i = before; i < inbox.size(); ++i) {
            EXPECT_TRUE(inbox[i]["valid"]) << inbox[i].dump();
            added.push_back(inbox[i]);
        }
        delivery.arrived(added, *service, *files);
    }
}

TEST_F(ShareCommandTest, RefusalsSendNothing)
{
    struct Refusal {
        const char* name;
        std::function<void()> credentials;
        std::vector<std::string> arguments;
        const char* outcomeKey;
    };
    const Refusal refusals[] = {
        { "signed out", [] {}, { "--no-gui", "--text", "hello" }, "share.signed_out" },
        { "token without address", [this] { storeCredential("session_token", service->token()); },
          { "--no-gui", ShareFiles::kDocument }, "share.signed_out" },
        { "file over the limit", [this] { signIn(service->token()); },
          { "--no-gui", ShareFiles::kOverLimit }, "share.file_too_large" },
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        refusal.credentials();
        auto run = share(refusal.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, sending() + line(refusal.outcomeKey));
        EXPECT_EQ(service->inbox().size(), 0u);
    }
}

TEST_F(ShareCommandTest, AnExpiredSessionIsReportedAndNothingElseIsSent)
{
    signIn("expired-token");
    auto run = share({ "--no-gui", ShareFiles::kDocument });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, sending() + line("share.session_expired"));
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
    options.arguments = { "--no-gui", "--text", "hello" };
    options.standardOutputClosed = true;
    auto run = ShareTest::share(options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(service->inbox().size(), 1u);
}

// What the service or the command line hands in reaches the terminal without a control
// character: no title set, no screen cleared, no line printed as if by the command.
TEST_F(ShareCommandTest, OutsideTextReachesTheTerminalClean)
{
    signIn(service->token());
    service->setFault({ { "endpoint", "chat" },
                        { "status", 500 },
                        { "body", "{\"reason\":\"\\u001b]0;owned\\u0007\\u001b[2J\\u001b[HQuota exceeded\\r\\nvorn-share: Sent.\"}" } });
    auto refused = share({ "--no-gui", "--text", "hello" });
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, sending() + "]0;owned[2J[HQuota exceeded vorn-share: Sent.\n");
    service->clearFaults();

    auto usage = share({ "--no-gui", "\x1B]0;owned\x07\x1B[2Jmissing\r\nvorn-share: Sent.txt" });
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err.find('\x1B'), std::string::npos) << usage.err;
    EXPECT_NE(usage.err.find("no such file: ]0;owned[2Jmissing vorn-share: Sent.txt\n"), std::string::npos) << usage.err;
    EXPECT_EQ(service->inbox().size(), 1u);
}

// --url takes only what a bare item takes: an http or https address with a host.
TEST_F(ShareCommandTest, AnAddressThatIsNoWebLinkIsAUsageError)
{
    signIn(service->token());
    for (const char* address : { "javascript:alert(document.cookie)", "data:text/html,<script>alert(1)</script>", "http://" }) {
        SCOPED_TRACE(address);
        auto run = share({ "--no-gui", "--url", address });
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("not a valid web address"), std::string::npos) << run.err;
    }
    EXPECT_EQ(service->inbox().size(), 0u);
}

// While the service holds an upload, the command is confined, and its body file is in its
// own temporary folder without a name; killed there, it leaves nothing behind either.
TEST_F(ShareCommandTest, TheUploadBodyHasNoNameInTheToolsOwnFolder)
{
    signIn(service->token());
    service->setFault({ { "endpoint", "attachments" }, { "stall_seconds", 30 } });
    auto folder = shareTempDir();
    bool seenInFlight = false;
    ShareRunOptions options;
    options.arguments = { "--no-gui", ShareFiles::kDocument };
    options.timeout = std::chrono::seconds(60);
    options.whileRunning = [&](pid_t pid) {
        if (seenInFlight)
            return;
        std::string process = "/proc/" + std::to_string(pid);
        std::string body;
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator(process + "/fd", error)) {
            auto target = std::filesystem::read_symlink(fd.path(), error).string();
            if (target.rfind((folder / "vorn-share-").string(), 0) == 0)
                body = target;
        }
        if (body.empty())
            return;
        seenInFlight = true;
        EXPECT_NE(body.find(".multipart (deleted)"), std::string::npos) << body;
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a name is left in " << folder;
        std::ifstream status(process + "/status");
        std::string entry;
        bool noNewPrivileges = false;
        while (std::getline(status, entry))
            noNewPrivileges |= entry == "NoNewPrivs:\t1";
        EXPECT_TRUE(noNewPrivileges) << "the command runs unconfined";
        ::kill(pid, SIGKILL);
    };
    auto run = ShareTest::share(options);
    EXPECT_TRUE(seenInFlight) << "no upload body was seen: " << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    service->clearFaults();
}

}  // namespace
}  // namespace vorn::test
