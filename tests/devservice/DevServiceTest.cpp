// vorn-devservice run as a process and spoken to over loopback, as the share tool and curl do.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/devservice/Forms.h"
#include "tests/support/DevService.h"

#include "devservice/FaultTable.h"

#include "platform/posix/Io.h"

namespace vorn::test {
namespace {

using nlohmann::json;

const std::string multipartType = "multipart/form-data; boundary=" + testBoundary;

httplib::Client clientFor(const DevService& service)
{
    httplib::Client client("127.0.0.1", service.port());
    client.set_read_timeout(60, 0);
    return client;
}

std::string basePath(const DevService& service)
{
    return service.baseUrl().substr(service.baseUrl().find('/', std::string("http://").size()));
}

httplib::Result post(const DevService& service, const std::string& endpoint, const std::string& body,
                     const std::string& contentType, const httplib::Headers& headers)
{
    auto client = clientFor(service);
    return client.Post(basePath(service) + endpoint, headers, body, contentType);
}

httplib::Result post(const DevService& service, const std::string& endpoint, const std::string& body,
                     const std::string& contentType)
{
    return post(service, endpoint, body, contentType, {{"Authorization", "Bearer " + service.token()}});
}

httplib::Result postChat(const DevService& service, const json& body)
{
    return post(service, "chat", body.dump(), "application/json");
}

std::string reasonOf(const httplib::Result& result)
{
    auto body = json::parse(result->body, nullptr, false);
    return body.is_object() && body.contains("reason") && body["reason"].is_string() ? body["reason"].get<std::string>() : "";
}

std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

std::string randomBytes(std::size_t size)
{
    std::mt19937 random(42);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

std::string uploadAttachment(const DevService& service, const std::string& name, const std::string& data)
{
    auto result = post(service, "attachments", formBody(testBoundary, "filename", name, name, "application/octet-stream", data),
                       multipartType);
    if (!result || result->status != 201)
        return {};
    return json::parse(result->body).at("id").get<std::string>();
}

TEST(DevService, LetsInOnlyTheExactBearerToken)
{
    DevService service;
    const json chat = {{"message", "hi"}, {"voice_mode", false}};
    struct Case {
        const char* name;
        httplib::Headers headers;
        int status;
    };
    const Case cases[] = {
        {"no Authorization", {}, 401},
        {"other token", {{"Authorization", "Bearer other"}}, 401},
        {"lower-case scheme", {{"Authorization", "bearer test-token"}}, 401},
        {"trailing text", {{"Authorization", "Bearer test-token x"}}, 401},
        {"two headers", {{"Authorization", "Bearer test-token"}, {"Authorization", "Bearer test-token"}}, 401},
        {"the token", {{"Authorization", "Bearer test-token"}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = post(service, "chat", chat.dump(), "application/json", c.headers);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        // A reason would take the place of the client's expired-session text.
        if (c.status == 401) {
            EXPECT_EQ(reasonOf(result), "");
        }
    }

    json records = service.inbox();
    ASSERT_EQ(records.size(), std::size(cases));
    EXPECT_EQ(records[0]["authorization"], json({{"present", false}, {"valid", false}}));
    EXPECT_EQ(records[1]["authorization"], json({{"present", true}, {"valid", false}}));
    EXPECT_EQ(records[5]["authorization"], json({{"present", true}, {"valid", true}}));
    EXPECT_TRUE(records[5]["valid"].get<bool>());
    const auto& names = records[5]["header_names"];
    EXPECT_NE(std::find(names.begin(), names.end(), "Authorization"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Content-Type"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "REMOTE_ADDR"), names.end());
    EXPECT_FALSE(records[5]["headers"].contains("Authorization"));
}

TEST(DevService, CountsTheChatLimitInUserPerceivedCharacters)
{
    DevService service;
    // A family emoji: five code points, eighteen bytes, one character.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";

    auto atLimit = postChat(service, {{"message", repeated(family, 8000)}, {"voice_mode", false}});
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->status, 200);
    auto overLimit = postChat(service, {{"message", repeated(family, 7999) + "ab"}, {"voice_mode", false}});
    ASSERT_TRUE(overLimit);
    EXPECT_EQ(overLimit->status, 400);
    EXPECT_NE(reasonOf(overLimit).find("8001"), std::string::npos) << reasonOf(overLimit);

    json records = service.inbox();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["json"]["message"], repeated(family, 8000));
    EXPECT_EQ(records[0]["body"], json({{"message", repeated(family, 8000)}, {"voice_mode", false}}).dump());
}

TEST(DevService, RefusesMalformedChatRequests)
{
    DevService service;
    std::string id = uploadAttachment(service, "a.txt", "x");
    ASSERT_FALSE(id.empty());
    const json attachments = json::array({{{"id", id}}});

    struct Case {
        const char* name;
        std::string contentType;
        std::string body;
    };
    const Case cases[] = {
        {"text content type", "text/plain", R"({"message":"hi","voice_mode":false})"},
        {"content type with charset", "application/json; charset=utf-8", R"({"message":"hi","voice_mode":false})"},
        {"not JSON", "application/json", "message=hi"},
        {"empty body", "application/json", ""},
        {"array", "application/json", R"([{"message":"hi","voice_mode":false}])"},
        {"no voice_mode", "application/json", R"({"message":"hi"})"},
        {"voice_mode as text", "application/json", R"({"message":"hi","voice_mode":"false"})"},
        {"message as number", "application/json", R"({"message":5,"voice_mode":false})"},
        {"extra member", "application/json", R"({"message":"hi","voice_mode":false,"mode":"x"})"},
        {"attachments alone", "application/json",
         json({{"message", "m"}, {"voice_mode", false}, {"attachments", attachments}}).dump()},
        {"client_message_id alone", "application/json",
         json({{"message", "m"}, {"voice_mode", false}, {"client_message_id", "share-" + id}}).dump()},
        {"two attachments", "application/json",
         json({{"message", "m"},
               {"voice_mode", false},
               {"attachments", {{{"id", id}}, {{"id", id}}}},
               {"client_message_id", "share-" + id}})
             .dump()},
        {"attachment with more than id", "application/json",
         json({{"message", "m"},
               {"voice_mode", false},
               {"attachments", {{{"id", id}, {"name", "a"}}}},
               {"client_message_id", "share-" + id}})
             .dump()},
        {"numeric id", "application/json",
         json({{"message", "m"}, {"voice_mode", false}, {"attachments", {{{"id", 5}}}}, {"client_message_id", "share-5"}})
             .dump()},
        {"client_message_id of another id", "application/json",
         json({{"message", "m"}, {"voice_mode", false}, {"attachments", attachments}, {"client_message_id", "share-x"}}).dump()},
        {"unknown attachment id", "application/json",
         json({{"message", "m"},
               {"voice_mode", false},
               {"attachments", {{{"id", "att_unknown"}}}},
               {"client_message_id", "share-att_unknown"}})
             .dump()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = post(service, "chat", c.body, c.contentType);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400);
        EXPECT_FALSE(reasonOf(result).empty());
    }
    for (const auto& record : service.inbox()) {
        if (record["endpoint"] == "chat") {
            EXPECT_FALSE(record["valid"].get<bool>());
        }
    }
}

TEST(DevService, AttachmentIdCarriesIntoChat)
{
    DevService service;
    // Several MiB of every byte value, so the body crosses many reads and holds CR LF pairs.
    const std::string data = randomBytes(3 * 1024 * 1024 + 17);
    std::string id = uploadAttachment(service, "report.pdf", data);
    ASSERT_FALSE(id.empty());

    auto chat = postChat(service,
                         {{"message", "I've shared report.pdf"},
                          {"voice_mode", false},
                          {"attachments", {{{"id", id}}}},
                          {"client_message_id", "share-" + id}});
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->status, 200);

    json records = service.inbox();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["endpoint"], "attachments");
    EXPECT_EQ(records[0]["attachment_id"], id);
    EXPECT_EQ(records[0]["fields"], json({{"filename", "report.pdf"}}));
    EXPECT_EQ(records[0]["file"]["size"], data.size());
    EXPECT_EQ(records[0]["boundary"], testBoundary);
    EXPECT_EQ(service.storedFile(records[0]), data);
    EXPECT_EQ(records[1]["endpoint"], "chat");
    EXPECT_TRUE(records[1]["valid"].get<bool>());
}

TEST(DevService, StoresUploadsAndMeetingsWithTheirOwnField)
{
    DevService service;
    struct Case {
        const char* endpoint;
        const char* field;
        const char* value;
        const char* filename;
        const char* contentType;
    };
    const Case cases[] = {
        {"upload", "message", "I've shared an image with you.", "shared.jpg", "image/jpeg"},
        {"meetings/upload", "meeting_title", "Weekly sync", "Weekly sync.m4a", "audio/mpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        auto accepted = post(service, c.endpoint, formBody(testBoundary, c.field, c.value, c.filename, c.contentType, "bytes"),
                             multipartType);
        ASSERT_TRUE(accepted);
        EXPECT_EQ(accepted->status, 200);
        // The other endpoint's field is not this one's.
        auto refused = post(service, c.endpoint, formBody(testBoundary, "filename", c.value, c.filename, c.contentType, "bytes"),
                            multipartType);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400);
        EXPECT_FALSE(reasonOf(refused).empty());
    }
    auto unquotedMismatch = post(service, "upload", formBody(testBoundary, "message", "m", "a.jpg", "image/jpeg", "x"),
                                 "multipart/form-data; boundary=other");
    ASSERT_TRUE(unquotedMismatch);
    EXPECT_EQ(unquotedMismatch->status, 400);

    json records = service.inbox();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0]["fields"], json({{"message", "I've shared an image with you."}}));
    EXPECT_EQ(records[0]["file"]["name"], "shared.jpg");
    EXPECT_EQ(records[0]["file"]["content_type"], "image/jpeg");
    EXPECT_EQ(service.storedFile(records[0]), "bytes");
    EXPECT_EQ(records[2]["fields"], json({{"meeting_title", "Weekly sync"}}));
    EXPECT_EQ(service.storedFile(records[2]), "bytes");
    EXPECT_FALSE(records[3].contains("file"));

    // Refused uploads leave no file behind: only the records and the two accepted files.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(service.inboxDir()))
        files += entry.path().extension() != ".json";
    EXPECT_EQ(files, 2u);
}

// What a shell command wrote on its standard output.
std::string outputOf(const std::string& command)
{
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[256];
    std::size_t length;
    while ((length = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, length);
    pclose(pipe);
    return out;
}

TEST(DevService, TakesCurlsFormUpload)
{
    DevService service;
    auto file = service.inboxDir().parent_path() / ("vorn-curl-" + std::to_string(service.port()) + ".bin");
    const std::string data = randomBytes(200 * 1024);
    {
        std::ofstream out(file, std::ios::binary);
        out << data;
    }
    std::string command = "curl -s -o /dev/null -w '%{http_code}' -H 'Authorization: Bearer " + service.token()
        + "' -F filename=a.bin -F 'file=@" + file.string() + "' " + service.baseUrl() + "attachments";
    std::string status = outputOf(command);
    std::filesystem::remove(file);

    EXPECT_EQ(status, "201");
    json records = service.inbox();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(service.storedFile(records[0]), data);
}

TEST(DevService, RecordsTheConnectionEachRequestCameOn)
{
    DevService service;
    // One chat message; curl prints the local port of the connection it used.
    const std::string chat = "-s -o /dev/null -w '%{local_port} ' -H 'Authorization: Bearer " + service.token()
        + "' -H 'Content-Type: application/json' -d '{\"message\":\"hi\",\"voice_mode\":false}' " + service.baseUrl() + "chat";
    // Two transfers in one curl run share its kept-alive connection; two runs make two.
    std::string ports = outputOf("curl " + chat + " --next " + chat);
    ports += outputOf("curl " + chat);
    ports += outputOf("curl " + chat);

    std::istringstream portsIn(ports);
    std::vector<int> used {std::istream_iterator<int>(portsIn), std::istream_iterator<int>()};
    ASSERT_EQ(used.size(), 4u) << ports;
    json records = service.inbox();
    ASSERT_EQ(records.size(), 4u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["status"], 200) << i;
        EXPECT_EQ(records[i]["remote_port"], used[i]) << i;
    }
    EXPECT_EQ(records[0]["remote_port"], records[1]["remote_port"]);
    EXPECT_NE(records[1]["remote_port"], records[2]["remote_port"]);
    EXPECT_NE(records[2]["remote_port"], records[3]["remote_port"]);
}

// What the service answers to raw request bytes and, once that answer is in, to a second
// request on the same connection: a service that closed the connection after its first
// answer gives no second one.
struct RawExchange {
    std::string answer;
    int answers = 0;
};

// A socket connected to the service; -1 when it can't connect.
int connectTo(const DevService& service)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(service.port()));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

RawExchange exchangeRaw(const DevService& service, const std::string& bytes, const std::string& followUp)
{
    RawExchange exchange;
    int fd = connectTo(service);
    if (fd < 0 || send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        if (fd >= 0)
            close(fd);
        return exchange;
    }
    bool followed = false;
    char chunk[4096];
    for (;;) {
        if (!waitReadable(fd, std::chrono::steady_clock::now() + std::chrono::seconds(10)))
            break;
        ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        exchange.answer.append(chunk, static_cast<std::size_t>(got));
        auto headEnd = exchange.answer.find("\r\n\r\n");
        auto length = exchange.answer.find("Content-Length: ");
        if (followed || headEnd == std::string::npos || length == std::string::npos
            || exchange.answer.size() < headEnd + 4 + std::stoul(exchange.answer.substr(length + 16)))
            continue;
        followed = true;
        send(fd, followUp.data(), followUp.size(), MSG_NOSIGNAL);
    }
    close(fd);
    for (auto at = exchange.answer.find("HTTP/1.1 "); at != std::string::npos; at = exchange.answer.find("HTTP/1.1 ", at + 1))
        ++exchange.answers;
    return exchange;
}

// Two lengths for one body leave its end to guesswork, and what lies past the shorter one
// could pass for a request of its own.
TEST(DevService, RefusesConflictingContentLengths)
{
    DevService service;
    const std::string body = R"({"message":"hi","voice_mode":false})";
    const std::string smuggled = "POST " + basePath(service) + "chat HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    auto head = [&](const std::string& lengths) {
        return "POST " + basePath(service) + "chat HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + service.token()
            + "\r\nContent-Type: application/json\r\n" + lengths + "\r\n";
    };
    const std::string length = std::to_string(body.size());
    const std::string longer = std::to_string(body.size() + smuggled.size());
    struct Case {
        const char* name;
        std::string lengths;
        bool recorded;  // false: refused at the door, before any endpoint sees it
    };
    const Case cases[] = {
        {"two headers that differ", "Content-Length: " + length + "\r\nContent-Length: " + longer + "\r\n", true},
        {"one list that differs", "Content-Length: " + longer + ", " + length + "\r\n", true},
        {"not a number", "Content-Length: " + length + "x\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = service.inbox().size();
        auto exchange
            = exchangeRaw(service, head(c.lengths) + body + smuggled, head("Content-Length: " + length + "\r\n") + body);
        EXPECT_EQ(exchange.answer.substr(0, 12), "HTTP/1.1 400") << exchange.answer;
        EXPECT_EQ(exchange.answers, 1) << "the connection stays open for what follows: " << exchange.answer;
        json records = service.inbox();
        ASSERT_EQ(records.size(), before + (c.recorded ? 1 : 0)) << "what followed was taken for a request";
    }
    // Two equal lengths say the same: the body is read as usual.
    auto same = exchangeRaw(
        service, head("Content-Length: " + length + "\r\nContent-Length: " + length + "\r\nConnection: close\r\n") + body, "");
    EXPECT_EQ(same.answer.substr(0, 12), "HTTP/1.1 200") << same.answer;
}

// A Content-Length that is no number, or more than any body can be, is refused at once on
// every route: read as the largest number, it left the service waiting for a body without end.
TEST(DevService, RefusesUnusableContentLengthsAtOnce)
{
    DevService service;
    struct Case {
        const char* name;
        std::string value;
    };
    const Case cases[] = {
        {"2^64 + 1", "18446744073709551617"},
        {"far past 2^64", "99999999999999999999999999"},
        {"negative", "-1"},
        {"signed", "+5"},
        {"not a number", "five"},
        {"empty", ""},
        {"past 2^64 in a list", "5, 18446744073709551616"},
    };
    for (const std::string route : {"chat", "_control", "inbox"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(route + ": " + c.name);
            const auto started = std::chrono::steady_clock::now();
            auto exchange
                = exchangeRaw(service,
                              "POST " + basePath(service) + route + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                                  + service.token() + "\r\nContent-Length: " + c.value + "\r\n\r\n",
                              "");
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
            EXPECT_EQ(exchange.answer.substr(0, 12), "HTTP/1.1 400") << exchange.answer;
            EXPECT_EQ(exchange.answers, 1);
        }
    }
    EXPECT_EQ(service.inbox().size(), 0u);
    // A length over the largest body taken is refused at once too, rather than read to drop.
    auto largest = exchangeRaw(service,
                               "POST " + basePath(service) + "_control HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                             "Content-Length: 18446744073709551615\r\n\r\n",
                               "");
    EXPECT_EQ(largest.answer.substr(0, 12), "HTTP/1.1 413") << largest.answer;
}

// The memory the process holds now and the most it ever held, in KiB.
std::pair<long, long> residentKibibytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    long now = 0;
    long peak = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            now = std::stol(line.substr(6));
        if (line.starts_with("VmHWM:"))
            peak = std::stol(line.substr(6));
    }
    return {now, peak};
}

// A head of a million small header fields, or one that never ends, is refused with 431 once
// past the limit: the service reads no further, never holds the head, and goes on serving.
TEST(DevService, RefusesHeadsWithTooManyOrTooLargeFields)
{
    DevService service;
    auto [rssBefore, peakBefore] = residentKibibytes(service.pid());
    ASSERT_GT(rssBefore, 0);
    const std::string requestLine = "POST " + basePath(service) + "chat HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    struct Case {
        const char* name;
        std::string head;
    };
    const Case cases[] = {
        {"a million small fields", requestLine + repeated("a: b\r\n", 1'000'000) + "\r\n"},
        {"a hundred and one fields", requestLine + repeated("a: b\r\n", 100) + "\r\n"},
        {"twenty fields of 8,000 bytes", requestLine + repeated("X-Long: " + std::string(8000, 'x') + "\r\n", 20) + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = connectTo(service);
        ASSERT_GE(fd, 0);
        // The head goes out while the answer is read: the service answers before it has it all.
        auto sending = std::async(std::launch::async, [&] {
            for (std::size_t at = 0; at < c.head.size();) {
                auto sent = send(fd, c.head.data() + at, c.head.size() - at, MSG_NOSIGNAL);
                if (sent <= 0)
                    return;
                at += static_cast<std::size_t>(sent);
            }
        });
        std::string answer;
        char chunk[4096];
        while (waitReadable(fd, std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
            auto got = recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            answer.append(chunk, static_cast<std::size_t>(got));
        }
        shutdown(fd, SHUT_RDWR);
        sending.wait();
        close(fd);
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 431") << answer.substr(0, 200);
    }
    auto [rssAfter, peakAfter] = residentKibibytes(service.pid());
    EXPECT_LT(peakAfter - peakBefore, 16 * 1024) << "KiB at the peak";
    EXPECT_LT(rssAfter - rssBefore, 16 * 1024) << "KiB held afterwards";
    EXPECT_EQ(service.inbox().size(), 0u);
    // A hundred fields are allowed, and the service still serves.
    const std::string body = json({{"message", "still here"}, {"voice_mode", false}}).dump();
    std::string fields = "Host: 127.0.0.1\r\nAuthorization: Bearer " + service.token()
        + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (int i = 5; i < 100; ++i)
        fields += "X-Field-" + std::to_string(i) + ": v\r\n";
    auto hundred = exchangeRaw(service, "POST " + basePath(service) + "chat HTTP/1.1\r\n" + fields + "\r\n" + body, "");
    EXPECT_EQ(hundred.answer.substr(0, 12), "HTTP/1.1 200") << hundred.answer;
}

// A body nested without end is refused before it is parsed: the service stays up, and the
// record stays the size of the body.
TEST(DevService, RefusesBodiesNestedTooDeep)
{
    DevService service;
    for (std::size_t depth : {33u, 30000u, 200000u}) {
        SCOPED_TRACE(depth);
        std::string body = R"({"message":"hi","voice_mode":false,"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
        auto result = post(service, "chat", body, "application/json");
        ASSERT_TRUE(result) << "the service went down";
        EXPECT_EQ(result->status, 400);
        EXPECT_NE(reasonOf(result).find("nests deeper"), std::string::npos) << reasonOf(result);
    }
    // Brackets inside a string are text, not nesting.
    auto inString = postChat(service, {{"message", std::string(1000, '[')}, {"voice_mode", false}});
    ASSERT_TRUE(inString);
    EXPECT_EQ(inString->status, 200);
    std::uintmax_t records = 0;
    for (const auto& entry : std::filesystem::directory_iterator(service.inboxDir()))
        records += entry.file_size();
    EXPECT_LT(records, 4u * 1024 * 1024);
}

// A long name is shortened where it does least harm: the extension still says what the file is.
TEST(DevService, AShortenedFileNameKeepsItsExtension)
{
    DevService service;
    const std::string name = std::string(251, 'a') + ".pdf";
    ASSERT_FALSE(uploadAttachment(service, name, "%PDF").empty());
    json records = service.inbox();
    ASSERT_EQ(records.size(), 1u);
    std::string stored = records[0]["file"]["stored"].get<std::string>();
    EXPECT_TRUE(stored.ends_with(".pdf")) << stored;
    EXPECT_LE(stored.size(), 255u);
    EXPECT_EQ(records[0]["file"]["name"], name);
    EXPECT_EQ(service.storedFile(records[0]), "%PDF");
}

TEST(DevService, FaultsReplaceTheAnswer)
{
    DevService service;
    const json chat = {{"message", "hi"}, {"voice_mode", false}};
    const std::string attachmentBody = formBody(testBoundary, "filename", "a", "a", "text/plain", "x");
    struct Case {
        const char* name;
        json fault;
        std::string endpoint;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"status and reason",
         {{"endpoint", "chat"}, {"status", 500}, {"body", R"({"reason":"Quota exceeded"})"}},
         "chat",
         500,
         R"({"reason":"Quota exceeded"})"},
        {"status alone", {{"endpoint", "chat"}, {"status", 204}}, "chat", 204, ""},
        {"HTML page",
         {{"endpoint", "chat"}, {"status", 502}, {"body", "<html></html>"}, {"content_type", "text/html"}},
         "chat",
         502,
         "<html></html>"},
        {"no id", {{"endpoint", "attachments"}, {"answer", "no_id"}}, "attachments", 201, R"({"status":"stored"})"},
        {"numeric id", {{"endpoint", "attachments"}, {"answer", "numeric_id"}}, "attachments", 201, R"({"id":12345})"},
        {"empty body", {{"endpoint", "attachments"}, {"answer", "empty_body"}}, "attachments", 201, ""},
        {"reason with 403",
         {{"endpoint", "attachments"}, {"status", 403}, {"body", R"({"reason":"No room"})"}},
         "attachments",
         403,
         R"({"reason":"No room"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json fault = c.fault;
        fault["once"] = true;
        service.setFault(fault);
        auto result = c.endpoint == "chat" ? postChat(service, chat) : post(service, c.endpoint, attachmentBody, multipartType);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->body, c.body);
        // "once": the next request gets the normal answer.
        auto next = c.endpoint == "chat" ? postChat(service, chat) : post(service, c.endpoint, attachmentBody, multipartType);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, c.endpoint == "chat" ? 200 : 201);
    }

    json records = service.inbox();
    ASSERT_EQ(records.size(), 2 * std::size(cases));
    EXPECT_EQ(records[0]["status"], 500);
    EXPECT_TRUE(records[0]["valid"].get<bool>());
    EXPECT_EQ(records[0]["fault"]["status"], 500);
    EXPECT_FALSE(records[1].contains("fault"));

    // A lasting fault stays until cleared.
    service.setFault({{"endpoint", "upload"}, {"status", 503}});
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(post(service, "upload", formBody(testBoundary, "message", "m", "a", "image/jpeg", "x"), multipartType)->status,
                  503);
    service.clearFaults();
    EXPECT_EQ(post(service, "upload", formBody(testBoundary, "message", "m", "a", "image/jpeg", "x"), multipartType)->status,
              200);
}

TEST(DevService, CloseMidAnswerBreaksTheTransfer)
{
    DevService service;
    service.setFault(
        {{"endpoint", "chat"}, {"status", 200}, {"body", R"({"received":"and a little more"})"}, {"close_mid_answer", true}});
    auto result = postChat(service, {{"message", "hi"}, {"voice_mode", false}});
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error(), httplib::Error::Read);
}

TEST(DevService, StallHoldsOnlyItsOwnRequest)
{
    // Declared first so that it is destroyed last: the service's end releases the stall.
    std::future<httplib::Result> stalled;
    DevService service;
    service.setFault({{"endpoint", "chat"}, {"stall_seconds", 600}, {"once", true}});
    stalled = std::async(std::launch::async, [&] { return postChat(service, {{"message", "slow"}, {"voice_mode", false}}); });
    // The stalled request is recorded before it stalls; wait until it has arrived.
    for (int tries = 0; service.inbox().empty(); ++tries) {
        ASSERT_LT(tries, 3000) << "the stalled request never arrived";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    auto other = postChat(service, {{"message", "fast"}, {"voice_mode", false}});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    EXPECT_EQ(stalled.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // Stopping the service ends the stall at once rather than after ten minutes.
    service.stop();
    stalled.wait();
}

// A slow uplink: the body is read no faster than the rate, arrives whole, and the fault
// goes with the one request it was set for.
TEST(DevService, ReadRateLimitSlowsTheBodyItIsSetFor)
{
    DevService service;
    const std::string data = randomBytes(1536 * 1024);
    const std::string body = formBody(testBoundary, "filename", "slow.bin", "slow.bin", "application/octet-stream", data);
    constexpr double rate = 1024 * 1024;
    service.setFault({{"endpoint", "attachments"}, {"read_bytes_per_second", rate}, {"once", true}});

    auto started = std::chrono::steady_clock::now();
    auto slow = post(service, "attachments", body, multipartType);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->status, 201);
    // The service cannot have read the body sooner than the rate lets it, whatever the
    // socket buffers took in at first.
    EXPECT_GE(seconds, 0.95 * static_cast<double>(body.size()) / rate - 1.0);
    EXPECT_GE(seconds, 0.4);

    json records = service.inbox();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0]["valid"].get<bool>());
    EXPECT_EQ(records[0]["fault"]["read_bytes_per_second"], rate);
    EXPECT_EQ(service.storedFile(records[0]), data);
    // Used up: the next upload is read at once and carries no fault.
    ASSERT_EQ(post(service, "attachments", body, multipartType)->status, 201);
    EXPECT_FALSE(service.inbox()[1].contains("fault"));
}

TEST(DevService, ControlEndpointExistsOnlyForTests)
{
    DevService plain(DevServiceOptions {.testControl = false});
    auto client = clientFor(plain);
    auto result = client.Post("/_control", R"({"reset":true})", "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404);

    DevService controlled;
    for (const json& bad : {
             json({{"endpoint", "chat"}, {"statuss", 500}}),
             json({{"endpoint", "nowhere"}, {"status", 500}}),
             json({{"endpoint", "chat"}, {"answer", "no_id"}}),
             json({{"endpoint", "chat"}, {"status", 99}}),
             json({{"endpoint", "upload"}, {"read_bytes_per_second", 0}}),
             json({{"endpoint", "upload"}, {"read_bytes_per_second", "fast"}}),
         }) {
        EXPECT_THROW(controlled.setFault(bad), std::runtime_error) << bad.dump();
    }
}

TEST(DevService, ServesEveryRouteUnderTheBasePath)
{
    DevService service(DevServiceOptions {.basePath = "/api/v1"});
    ASSERT_TRUE(service.baseUrl().ends_with(":" + std::to_string(service.port()) + "/api/v1/")) << service.baseUrl();
    auto atRoot = clientFor(service).Post("/chat", {{"Authorization", "Bearer test-token"}},
                                          R"({"message":"hi","voice_mode":false})", "application/json");
    ASSERT_TRUE(atRoot);
    EXPECT_EQ(atRoot->status, 404);
    auto underBase = postChat(service, {{"message", "hi"}, {"voice_mode", false}});
    ASSERT_TRUE(underBase);
    EXPECT_EQ(underBase->status, 200);
    service.setFault({{"endpoint", "chat"}, {"status", 500}});
    EXPECT_EQ(service.inbox().size(), 1u);
}

// The answer controls are written down once, in kControlMembers: --help prints them from there,
// and the manual page and the service's README name every one of them.
TEST(DevService, ItsManualAndReadmeNameEveryAnswerControl)
{
    const std::string help = vorn::devservice::controlHelp();
    const auto read = [](const char* path) {
        std::ifstream in(std::string(VORN_SOURCE_DIR) + "/" + path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string manual = read("packaging/man/vorn-devservice.1");
    const std::string readme = read("devservice/README.md");
    ASSERT_FALSE(manual.empty());
    ASSERT_FALSE(readme.empty());
    for (const auto& member : vorn::devservice::kControlMembers) {
        SCOPED_TRACE(member.name);
        EXPECT_NE(help.find(std::string("    ") + member.name + " " + member.takes), std::string::npos) << help;
        EXPECT_NE(manual.find(std::string(".BR ") + member.name + " \" " + member.takes + "\""), std::string::npos);
        EXPECT_NE(readme.find(std::string("`") + member.name + "`"), std::string::npos);
    }
}

}  // namespace
}  // namespace vorn::test
