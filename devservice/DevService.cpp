/*
 * Runs a loopback HTTP server that takes chat messages and multipart uploads, checks them strictly
 * and keeps a record of each one it handles. On a worker thread the pre-routing hook leaves the
 * headers in a thread-local, handle() picks them up, check() reads and judges the body, and
 * handle() then lays a fault over the answer if one is set, stores the record and sends. Routes
 * are set up in the constructor; bind() must succeed before run(), which blocks until stop() ends
 * it. The waits and stop() share one mutex, condition variable and flag.
 */
#include "devservice/DevService.h"

#include "platform/json/JsonNesting.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <httplib.h>

#include "devservice/ChatBody.h"
#include "devservice/FaultTable.h"
#include "devservice/HeadGate.h"
#include "devservice/MultipartParser.h"
#include "devservice/Sha256.h"

namespace vorn::devservice {

namespace {

constexpr std::size_t threadCount = 64;  // a stalled request holds a thread; others must go on
// 1 GiB, given both to the gate that checks request heads and to httplib's own payload limit, so
// the two agree.
constexpr std::size_t maxPayloadBytes = std::size_t {1} << 30;
// A chat body is held in memory whole, unlike an upload's file, hence its much lower limit of 16
// MiB.
constexpr std::size_t maxChatBodyBytes = 16 * 1024 * 1024;
constexpr std::size_t fileBufferBytes = 1024 * 1024;

// The hook and the route registration both loop over this list, so a name added here gets both.
// "chat" takes JSON; check() treats every other name as a multipart upload.
const std::string endpoints[] = {"chat", "upload", "meetings/upload", "attachments"};

// Names the one text field that the multipart form must carry beside its file. The last return
// serves "attachments"; "chat" never gets here.
std::string textFieldOf(const std::string& endpoint)
{
    if (endpoint == "upload")
        return "message";
    if (endpoint == "meetings/upload")
        return "meeting_title";
    return "filename";
}

// The default indent of -1 gives one compact line; a value of 0 or more spreads the output over
// several lines.
std::string dumpJson(const nlohmann::json& value, int indent = -1)
{
    // Text fields and file names from the wire need not be UTF-8; they must not stop a record.
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string utcNow()
{
    // Seconds and milliseconds come from this single reading, so they cannot straddle a second's
    // edge: 1,500 ms after the epoch gives "1970-01-01T00:00:01.500Z".
    auto now = std::chrono::system_clock::now();
    auto seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts {};
    gmtime_r(&seconds, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(millis));
    return out;
}

// httplib hands a request whose Content-Type is multipart to its own lenient form parser, even
// when the handler asks for the raw bytes. The routing hook therefore takes the header away for
// the four endpoints and leaves what the handler needs here; hook and handler run on the same
// worker thread, one request after the other.
struct Arrival {
    // Empty when the header was absent, which the record shows as null; an empty header value
    // stays a string.
    std::optional<std::string> contentType;
    // Kept out of `headers`, so the record tells whether a token came and was right but not its
    // value.
    std::vector<std::string> authorizations;
    // Lists a repeated header once per occurrence, while `headers` keeps one value per spelling of
    // a name, the last one seen.
    nlohmann::json headerNames = nlohmann::json::array();
    nlohmann::json headers = nlohmann::json::object();
};
// One per worker thread, so requests handled at the same time do not mix. The hook resets it at
// the start of each request and handle() moves it out.
thread_local Arrival arrival;

// httplib files the connection's addresses among the request headers.
bool isAddedByHttplib(const std::string& name)
{
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// A file being written into the inbox as it arrives.
class IncomingFile {
public:
    explicit IncomingFile(const std::filesystem::path& path)
        : path_(path)
        , file_(std::fopen(path.c_str(), "wb"))
    {
        // Must follow the open directly: setvbuf is only allowed before any other operation on the
        // stream.
        if (file_)
            std::setvbuf(file_, nullptr, _IOFBF, fileBufferBytes);
    }
    // Unless keep() was called, the file is removed here, so every early return in check() clears
    // away a partial upload.
    ~IncomingFile() { discard(); }
    bool opened() const { return file_ != nullptr; }
    IncomingFile(const IncomingFile&) = delete;
    IncomingFile& operator=(const IncomingFile&) = delete;

    bool write(std::string_view bytes)
    {
        // An unopened file and a short write both give false, and the digest then leaves the chunk
        // out.
        if (!file_ || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
            return false;
        digest_.update(bytes);
        return true;
    }
    // Closes the file; true when every byte reached it.
    bool close()
    {
        if (!file_)
            return false;
        // fclose writes out what is still buffered, up to 1 MiB, so a full disk may show only
        // here. The pointer is cleared even on failure, because the stream may not be closed
        // twice.
        bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }
    // Call only once the inbox has taken the file over; from then on the destructor leaves the
    // path alone.
    void keep() { kept_ = true; }
    std::string sha256() { return digest_.hex(); }

private:
    void discard()
    {
        if (file_)
            std::fclose(file_);
        file_ = nullptr;
        if (!kept_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }

    std::filesystem::path path_;
    std::FILE* file_;
    Sha256 digest_;
    bool kept_ = false;
};

// The answer as plain data, apart from httplib's response, so handle() can copy it and let a fault
// change the copy.
struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

Answer jsonAnswer(int status, const nlohmann::json& body)
{
    return {status, dumpJson(body), "application/json"};
}

// What is wrong with the request's Content-Length headers: one that is not a number, or two
// that differ (in two headers or in one list), which leave the body's end to guesswork.
std::optional<std::string> contentLengthProblem(const httplib::Request& request)
{
    std::optional<std::string_view> length;
    auto [first, last] = request.headers.equal_range("Content-Length");
    for (auto header = first; header != last; ++header) {
        // Walks one header's comma-separated list. "5, 5" passes, since both items read "5"; "5,
        // 6" conflicts, and "5," fails on its empty last item.
        std::string_view rest = header->second;
        for (;;) {
            auto comma = rest.find(',');
            std::string_view value = rest.substr(0, comma);
            value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
            // For a value of blanks only, the search gives npos, and npos + 1 wraps to 0, which
            // leaves the empty string that the next check refuses.
            value = value.substr(0, value.find_last_not_of(" \t") + 1);
            if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
                return "Content-Length must be a number";
            // Compared as text and not as numbers, so "5" and "05" count as conflicting.
            if (length && *length != value)
                return "conflicting Content-Length headers";
            length = value;
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return std::nullopt;
}

}  // namespace

// Gives the path one leading and one trailing slash, so endpoint names can be appended directly:
// "" becomes "/", "api" becomes "/api/". A doubled slash or a character outside the plain set
// gives nothing. The narrow set is also what lets route() escape "." alone.
std::optional<std::string> normalizeBasePath(std::string_view path)
{
    std::string out(path);
    if (out.empty() || out.front() != '/')
        out.insert(out.begin(), '/');
    if (out.back() != '/')
        out.push_back('/');
    for (std::size_t i = 0; i < out.size(); ++i) {
        char c = out[i];
        bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_'
            || c == '~' || c == '-';
        if (c == '/' && i > 0 && out[i - 1] == '/')
            return std::nullopt;
        if (!plain && c != '/')
            return std::nullopt;
    }
    return out;
}

struct DevService::Impl {
    // The inbox reads the member `config`, as `c` has been moved from by then; `config` must
    // therefore stay declared before `inbox`.
    explicit Impl(DevServiceConfig c)
        : config(std::move(c))
        , inbox(config.inboxDir)
    {
    }

    DevServiceConfig config;
    Inbox inbox;
    FaultTable faults;
    GatedServer server {HeadLimits {.maxBodyBytes = maxPayloadBytes}};
    int port = 0;

    std::mutex stopMutex;
    std::condition_variable stopSignal;
    // Guarded by stopMutex. It is set once and not reset, so every later stall or paced read ends
    // at once.
    bool stopping = false;

    // Turns "/v1.0/" and "chat" into "/v1\.0/chat"; unescaped, the dot would match any character.
    std::string route(const std::string& name) const
    {
        // Routes are regular expressions; the base path's only special character is ".".
        std::string pattern;
        for (char c : config.basePath + name) {
            if (c == '.')
                pattern += '\\';
            pattern += c;
        }
        return pattern;
    }

    void setUp();
    void handle(const std::string& endpoint, const httplib::Request& request, httplib::Response& response,
                const httplib::ContentReader* reader);
    Answer check(const std::string& endpoint, nlohmann::json& record, bool authorized,
                 const std::function<bool(const httplib::ContentReceiver&)>& readBody);
    void stall(double seconds);
    bool keepPace(std::chrono::steady_clock::time_point since, std::uint64_t bytesRead, double bytesPerSecond);
    void answer(httplib::Response& response, const Answer& answer, bool closeMidAnswer);
    void answerAndClose(httplib::Response& response, const Answer& answer);
};

void DevService::Impl::setUp()
{
    // httplib takes ownership of the pool returned here and deletes it when the server stops
    // listening.
    server.new_task_queue = [] {
        return new httplib::ThreadPool(threadCount);
    };
    server.set_payload_max_length(maxPayloadBytes);
    server.set_read_timeout(30, 0);
    server.set_write_timeout(30, 0);
    server.set_keep_alive_max_count(100);

    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        arrival = Arrival {};
        for (const auto& [name, value] : request.headers) {
            if (isAddedByHttplib(name))
                continue;
            arrival.headerNames.push_back(name);
            // Header names are case-insensitive, so "authorization" must be caught as well, or the
            // token would end up among the recorded headers.
            if (strcasecmp(name.c_str(), "Authorization") == 0)
                arrival.authorizations.push_back(value);
            else
                arrival.headers[name] = value;
        }
        if (request.has_header("Content-Type"))
            arrival.contentType = request.get_header_value("Content-Type");
        for (const auto& endpoint : endpoints) {
            // Other paths keep their Content-Type. The value was copied to `arrival` just above,
            // since erasing it removes it for the handler too.
            if (request.path == config.basePath + endpoint) {
                // The request object is httplib's own and not const; only the view given here is.
                const_cast<httplib::Request&>(request).headers.erase("Content-Type");
                break;
            }
        }
        // Unhandled tells httplib to go on to normal routing; the hook itself answers nothing.
        return httplib::Server::HandlerResponse::Unhandled;
    });

    for (const auto& endpoint : endpoints) {
        // The name is captured by value, so each handler owns its copy after the loop has ended.
        server.Post(route(endpoint),
                    [this, endpoint](const httplib::Request& request, httplib::Response& response,
                                     const httplib::ContentReader& reader) { handle(endpoint, request, response, &reader); });
        // httplib routes a POST without a body past the streaming handlers.
        server.Post(route(endpoint), [this, endpoint](const httplib::Request& request, httplib::Response& response) {
            handle(endpoint, request, response, nullptr);
        });
    }

    server.Get(route("inbox"), [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(dumpJson(inbox.list(), 2) + "\n", "application/json");
    });

    // Without test control the fault route is not registered at all, and handle() does not ask the
    // table for faults either.
    if (!config.testControl)
        return;
    server.Post(route("_control"), [this](const httplib::Request& request, httplib::Response& response) {
        // Depth is checked on the raw text before parsing. A body that is too deep and one that
        // does not parse both end up as a discarded value, and so share one error message.
        auto control = jsonNestsDeeperThan(request.body, maxJsonDepth) ? nlohmann::json(nlohmann::json::value_t::discarded)
                                                                       : nlohmann::json::parse(request.body, nullptr, false);
        auto problem = control.is_discarded()
            ? std::optional<std::string>("the body is not valid JSON of at most " + std::to_string(maxJsonDepth) + " levels")
            : faults.apply(control);
        if (problem) {
            response.status = 400;
            response.set_content(dumpJson({{"reason", *problem}}), "application/json");
            return;
        }
        response.set_content(R"({"ok":true})", "application/json");
    });
}

void DevService::Impl::handle(const std::string& endpoint, const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader* reader)
{
    Arrival seen = std::move(arrival);
    arrival = Arrival {};
    // Taken before the body is read, while the record is added after it, so records of overlapping
    // requests can be added out of number order.
    std::uint64_t seq = inbox.reserveSeq();

    // Exactly one Authorization header must be present, and it must match in full, case included:
    // two correct ones, or "bearer" in lower case, are refused.
    bool authorized = seen.authorizations.size() == 1 && seen.authorizations.front() == "Bearer " + config.token;
    nlohmann::json record = {
        {"seq", seq},
        {"endpoint", endpoint},
        {"time", utcNow()},
        {"authorization", {{"present", !seen.authorizations.empty()}, {"valid", authorized}}},
        {"content_type", seen.contentType ? nlohmann::json(*seen.contentType) : nlohmann::json(nullptr)},
        {"header_names", seen.headerNames},
        {"headers", seen.headers},
        {"remote_port", request.remote_port},
    };

    // Where the body ends is unknown: nothing of it is read, and the connection ends with the
    // answer, so no byte of it is taken for a request of its own.
    if (auto problem = contentLengthProblem(request)) {
        record["reason"] = *problem;
        record["valid"] = false;
        record["status"] = 400;
        inbox.add(record);
        answerAndClose(response, jsonAnswer(400, {{"reason", *problem}}));
        return;
    }

    // A request that announces no body has none; httplib would wait for one until the peer closes.
    if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding"))
        reader = nullptr;

    // Taken before the body is read: a read-rate limit applies while it arrives.
    std::optional<Fault> fault;
    // Requests turned away above for their Content-Length do not get this far, so they take no
    // fault from the table.
    if (config.testControl)
        fault = faults.take(endpoint);
    double readRate = fault ? fault->readBytesPerSecond : 0;
    auto readingSince = std::chrono::steady_clock::now();

    Sha256 bodyDigest;
    std::uint64_t bodySize = 0;
    // Wraps every intake, so size and digest cover the whole wire body even when the intake throws
    // the bytes away. It returns false when the body breaks off, the intake refuses or the service
    // stops during a paced read.
    auto readBody = [&](const httplib::ContentReceiver& intake) {
        auto counted = [&](const char* data, std::size_t length) {
            bodyDigest.update({data, length});
            bodySize += length;
            if (!intake(data, length))
                return false;
            return readRate <= 0 || keepPace(readingSince, bodySize, readRate);
        };
        if (reader)
            return (*reader)(counted);
        // Reached without a reader: the body, normally empty, is passed on in one call.
        return counted(request.body.data(), request.body.size());
    };

    // Every path through check() reads the body once, so the size and digest are complete only
    // after this call.
    Answer normal = check(endpoint, record, authorized, readBody);
    record["body_size"] = bodySize;
    record["body_sha256"] = bodyDigest.hex();
    // Judged by the service's own answer, before a fault is applied: a good chat message met with
    // a fault status of 503 is recorded as valid with status 503.
    record["valid"] = normal.status >= 200 && normal.status <= 299;

    Answer sent = normal;
    bool closeMidAnswer = false;
    double stallSeconds = 0;
    if (fault) {
        record["fault"] = fault->toJson();
        if (fault->status)
            sent.status = *fault->status;
        // Status and body are replaced independently; a fault that sets only the status sends the
        // normal body with it.
        if (fault->body) {
            sent.body = *fault->body;
            sent.contentType = fault->contentType;
        }
        closeMidAnswer = fault->closeMidAnswer;
        stallSeconds = fault->stallSeconds;
    }
    record["status"] = sent.status;
    // Added before the stall and the answer, so a client that has its answer, or gave up waiting,
    // finds the request already in the inbox.
    inbox.add(record);

    stall(stallSeconds);
    answer(response, sent, closeMidAnswer);
}

// Works out the answer the service would give without a fault and adds what it learns to `record`.
// Call readBody exactly once on each path, since the byte stream cannot be read again. The token
// is checked first, so an unauthorized request learns nothing about its body.
Answer DevService::Impl::check(const std::string& endpoint, nlohmann::json& record, bool authorized,
                               const std::function<bool(const httplib::ContentReceiver&)>& readBody)
{
    auto drain = [](const char*, std::size_t) {
        return true;
    };
    auto refuse = [&](const std::string& reason) {
        record["reason"] = reason;
        return jsonAnswer(400, {{"reason", reason}});
    };
    auto cutShort = [&] {
        record["reason"] = "the body did not arrive whole";
        return jsonAnswer(400, {{"reason", "the body did not arrive whole"}});
    };
    // Every answer waits for the whole body: a client still sending would otherwise meet a
    // closed connection instead of the answer.
    auto contentType = record["content_type"].is_string() ? record["content_type"].get<std::string>() : std::string();

    if (!authorized) {
        if (!readBody(drain))
            return cutShort();
        record["reason"] = "missing or wrong bearer token";
        // No "reason" member: the client would show it in place of its own expired-session text.
        return jsonAnswer(401, {{"error", "missing or wrong bearer token"}});
    }

    if (endpoint == "chat") {
        // An exact comparison: "application/json; charset=utf-8" is refused.
        if (contentType != "application/json") {
            if (!readBody(drain))
                return cutShort();
            return refuse("Content-Type must be application/json");
        }
        std::string text;
        bool tooLong = false;
        bool whole = readBody([&](const char* data, std::size_t length) {
            // Once set, the flag stays set. With 16,777,000 bytes held, a chunk of 4,096 passes
            // the limit of 16,777,216; a later chunk of 100 would fit again and leave a gap in the
            // text. Reading goes on regardless, so that the client gets its answer.
            if (text.size() + length > maxChatBodyBytes)
                tooLong = true;
            if (!tooLong)
                text.append(data, length);
            return true;
        });
        if (!whole)
            return cutShort();
        if (tooLong)
            return refuse("the chat body is larger than 16 MiB");
        // Stored before any parsing, so the record shows the raw text of a refused body too.
        record["body"] = text;
        if (jsonNestsDeeperThan(text, maxJsonDepth))
            return refuse("the body nests deeper than " + std::to_string(maxJsonDepth) + " levels");
        auto body = nlohmann::json::parse(text, nullptr, false);
        if (body.is_discarded())
            return refuse("the body is not valid JSON");
        record["json"] = body;
        // Ties the chat to an earlier upload: the attachment id must be one the inbox knows.
        auto problem = chatBodyProblem(body, [this](const std::string& id) { return inbox.hasAttachment(id); });
        if (problem)
            return refuse(*problem);
        return jsonAnswer(200, {{"received", record["seq"]}});
    }

    auto boundary = multipartBoundary(contentType);
    if (!boundary) {
        if (!readBody(drain))
            return cutShort();
        return refuse("Content-Type must be multipart/form-data; boundary= and an unquoted boundary");
    }
    record["boundary"] = *boundary;
    auto seq = record["seq"].get<std::uint64_t>();
    // Declared before the parser, whose callback refers to it, so it is also destroyed after it.
    IncomingFile file(inbox.incomingPath(seq));
    StrictMultipartParser parser(*boundary, textFieldOf(endpoint), [&file](std::string_view bytes) { return file.write(bytes); });
    bool whole = readBody([&](const char* data, std::size_t length) {
        // A parse error does not stop the reading; it is picked up from finish() once the whole
        // body is in.
        parser.feed({data, length});
        return true;
    });
    if (!whole)
        return cutShort();
    // Asked before finish(), because write() fails on an unopened file: the service's own trouble
    // gets a 500 and is not blamed on the form.
    if (!file.opened())
        return jsonAnswer(500, {{"reason", "the service could not store the file"}});
    if (!parser.finish())
        return refuse(parser.error());
    // Must come before keepFile(), so that the inbox takes over only a file whose last bytes have
    // been written out.
    if (!file.close())
        return jsonAnswer(500, {{"reason", "the service could not store the file"}});
    auto stored = inbox.keepFile(seq, parser.filename());
    if (!stored)
        return jsonAnswer(500, {{"reason", "the service could not store the file"}});
    // Only now is the destructor told to leave the file; had keepFile() failed, it would have
    // removed it.
    file.keep();

    record["fields"] = {{textFieldOf(endpoint), parser.textValue()}};
    // This size and digest cover the file part alone, whereas body_size and body_sha256 include
    // the boundaries and part headers.
    record["file"] = {
        {"name", parser.filename()}, {"content_type", parser.fileContentType()},
        {"size", parser.fileSize()}, {"sha256", file.sha256()},
        {"stored", *stored},
    };
    // Only "attachments" answers 201 with an id, which a later chat message can then name.
    if (endpoint != "attachments")
        return jsonAnswer(200, {{"received", seq}});
    auto id = inbox.newAttachmentId();
    record["attachment_id"] = id;
    return jsonAnswer(201, {{"id", id}});
}

void DevService::Impl::stall(double seconds)
{
    if (seconds <= 0)
        return;
    std::unique_lock lock(stopMutex);
    // The predicate covers spurious wake-ups and lets stop() cut the stall short.
    stopSignal.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping; });
}

// Waits until `bytesRead` is no more than the rate allows since `since`; false when the
// service is stopping, which gives the body up.
bool DevService::Impl::keepPace(std::chrono::steady_clock::time_point since, std::uint64_t bytesRead, double bytesPerSecond)
{
    // Reckoned from the running total, so delays do not add up: at 1,000 bytes per second, 500
    // bytes are due 0.5 s after the start, and a sender already slower than that does not wait.
    auto due = since
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(static_cast<double>(bytesRead) / bytesPerSecond));
    std::unique_lock lock(stopMutex);
    // wait_until returns the predicate's value, so reaching the due time normally gives false,
    // negated here to "go on".
    return !stopSignal.wait_until(lock, due, [this] { return stopping; });
}

void DevService::Impl::answer(httplib::Response& response, const Answer& answer, bool closeMidAnswer)
{
    response.status = answer.status;
    if (!closeMidAnswer) {
        response.set_content(answer.body, answer.contentType);
        return;
    }
    // Promise more than will come, send half of the body, then end the connection.
    auto body = std::make_shared<std::string>(answer.body);
    // For a body of 14 bytes the header promises 46 and 7 are sent, so the client can tell that
    // the answer broke off. The provider runs after this method has returned, so it shares
    // ownership of the text.
    response.set_content_provider(body->size() + 32, answer.contentType,
                                  [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      // Half of a body shorter than two bytes is nothing, so the
                                      // write is skipped.
                                      if (body->size() >= 2)
                                          sink.write(body->data(), body->size() / 2);
                                      return false;
                                  });
}

void DevService::Impl::answerAndClose(httplib::Response& response, const Answer& answer)
{
    // httplib keeps a connection open whatever the answer's headers say; a provider that
    // reports "no more" once it has written the whole body makes it close the connection.
    response.status = answer.status;
    response.set_header("Connection", "close");
    auto body = std::make_shared<std::string>(answer.body);
    response.set_content_provider(body->size(), answer.contentType,
                                  [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      sink.write(body->data() + offset, body->size() - offset);
                                      return false;
                                  });
}

DevService::DevService(DevServiceConfig config)
    : impl_(std::make_unique<Impl>(std::move(config)))
{
    // Routes and limits are in place before the caller can bind the port.
    impl_->setUp();
}

// Defined here, where Impl is complete, as the unique_ptr needs for deleting it.
DevService::~DevService() = default;

// Binds to the loopback address only, so other machines cannot connect. Port 0 lets the system
// choose a free one; the port in use is returned and kept for baseUrl(), and nothing is returned
// on failure.
std::optional<int> DevService::bind()
{
    if (impl_->config.port == 0) {
        int port = impl_->server.bind_to_any_port("127.0.0.1");
        if (port <= 0)
            return std::nullopt;
        impl_->port = port;
        return port;
    }
    if (!impl_->server.bind_to_port("127.0.0.1", impl_->config.port))
        return std::nullopt;
    impl_->port = impl_->config.port;
    return impl_->port;
}

void DevService::run()
{
    impl_->server.listen_after_bind();
}

// The flag is set under the mutex, so a handler between testing it and going to sleep cannot miss
// the signal. Waiters are woken before the server stops, because run() returns only when the
// workers are done, and a stalled one would hold it up.
void DevService::stop()
{
    {
        std::lock_guard lock(impl_->stopMutex);
        impl_->stopping = true;
    }
    impl_->stopSignal.notify_all();
    impl_->server.stop();
}

// Meaningful only after bind() has succeeded; until then the port in it is 0.
std::string DevService::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(impl_->port) + impl_->config.basePath;
}

// The reference is valid only as long as the service exists.
const Inbox& DevService::inbox() const
{
    return impl_->inbox;
}

}  // namespace vorn::devservice
