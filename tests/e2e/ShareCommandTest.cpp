// vorn-share from end to end in the terminal, confined as it always is: the command reads
// its credentials from a real gnome-keyring and sends to the real vorn-devservice; each case
// checks what the command printed and what arrived in the inbox.
#include "tests/e2e/ShareTest.h"

#include <fcntl.h>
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

// While the service holds an upload, the command is confined and writes no file: every
// file it holds open is open for reading only, the body comes from the shared file itself.
// Killed there, it leaves nothing behind.
TEST_F(ShareCommandTest, TheUploadWritesNoFile)
{
    signIn(service->token());
    service->setFault({ { "endpoint", "attachments" }, { "stall_seconds", 30 } });
    bool seenInFlight = false;
    ShareRunOptions options;
    options.arguments = { "--no-gui", ShareFiles::kDocument };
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

}  // namespace
}  // namespace vorn::test
