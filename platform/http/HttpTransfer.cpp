#include "platform/http/HttpTransfer.h"

#include "platform/base/Owned.h"
#include "platform/http/CurlLibrary.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <strings.h>

namespace vorn {

namespace {

// libcurl reads up to this much of an upload at a time (64 KiB by default, 2 MiB at most).
// From 256 KiB on, a large attachment goes no faster (bench/upload), while the buffer stays
// resident for the whole upload.
constexpr long kUploadBufferSize = 256 * 1024;

void freeEasy(CURL* handle)
{
    curlLibrary()->easyCleanup(handle);
}
void freeList(curl_slist* list)
{
    curlLibrary()->slistFreeAll(list);
}

size_t readBodySource(char* buffer, size_t size, size_t count, void* context)
{
    auto given = static_cast<HttpBodySource*>(context)->read(buffer, size * count);
    // The body can't be what its announced length promised: the transfer stops, rather
    // than leave the service waiting for bytes that never come.
    if (!given)
        return CURL_READFUNC_ABORT;
    return *given;
}

// curl's low-speed check averages over several seconds, so after a burst of bytes it
// notices silence only seconds late. This watch measures the silence itself: the time
// since a byte last moved, in either direction. Once the whole request is out, it also
// holds the answer to a deadline of the same length, so a service that trickles a byte
// now and then cannot keep the share waiting without end.
struct IdleWatch {
    using Clock = std::chrono::steady_clock;
    CURL* handle = nullptr;
    Clock::duration limit {};
    curl_off_t bodySize = 0;
    Clock::time_point lastActivity = Clock::now();
    curl_off_t downloaded = 0;
    curl_off_t uploaded = 0;
    bool requestSent = false;
    Clock::time_point sentAt {};
    bool answerBegun = false;
    bool expired = false;

    void touch() { lastActivity = Clock::now(); }
    void noteAnswer()
    {
        answerBegun = true;
        touch();
    }

    // The head has gone out (curl counts it once it is sent) and the body's last byte too.
    void noteRequestSent()
    {
        if (requestSent || uploaded < bodySize)
            return;
        long headBytes = 0;
        if (curlLibrary()->easyGetinfo(handle, CURLINFO_REQUEST_SIZE, &headBytes) != CURLE_OK || headBytes <= 0)
            return;
        requestSent = true;
        sentAt = Clock::now();
    }
};

int watchProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto* watch = static_cast<IdleWatch*>(context);
    auto now = IdleWatch::Clock::now();
    if (downloaded != watch->downloaded || uploaded != watch->uploaded) {
        watch->downloaded = downloaded;
        watch->uploaded = uploaded;
        watch->touch();
    }
    watch->noteRequestSent();
    bool idle = now - watch->lastActivity >= watch->limit;
    bool late = watch->requestSent && now - watch->sentAt >= watch->limit;
    if (!idle && !late)
        return 0;
    watch->expired = true;
    return 1;
}

// Reports the body's progress to the caller's observer, once for each step forward.
struct UploadReport {
    const UploadObserver* observer = nullptr;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    curl_off_t reported = 0;

    void update(curl_off_t total, curl_off_t sent)
    {
        if (!observer || !*observer || sent <= reported)
            return;
        reported = sent;
        (*observer)(TransferProgress {static_cast<long long>(sent), static_cast<long long>(total),
                                      std::chrono::steady_clock::now() - started});
    }
};

// libcurl takes one progress callback: it reports to the observer, then leaves the decision
// to go on or stop to the caller's stop and the watches.
struct TransferInfo {
    IdleWatch* watch = nullptr;
    UploadReport* upload = nullptr;
    const std::stop_token* stop = nullptr;
    bool cancelled = false;
};

int onTransferInfo(void* context, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal, curl_off_t uploaded)
{
    auto* info = static_cast<TransferInfo*>(context);
    if (info->stop->stop_requested()) {
        info->cancelled = true;
        return 1;
    }
    info->upload->update(uploadTotal, uploaded);
    return watchProgress(info->watch, downloadTotal, downloaded, uploadTotal, uploaded);
}

// curl hands over the answer's head a whole line at a time, its status line first.
size_t watchHeader(char*, size_t size, size_t count, void* context)
{
    static_cast<IdleWatch*>(context)->noteAnswer();
    return size * count;
}

struct ResponseSink {
    CURL* handle = nullptr;
    IdleWatch* watch = nullptr;
    std::size_t maxBodyBytes = 0;
    bool keepSuccessBody = true;
    std::size_t received = 0;
    std::string body;
    bool tooLarge = false;
};

bool isSuccessStatus(long status)
{
    return status >= 200 && status <= 299;
}

size_t writeResponseBody(char* data, size_t size, size_t count, void* context)
{
    auto* sink = static_cast<ResponseSink*>(context);
    size_t length = size * count;
    sink->watch->noteAnswer();
    sink->received += length;
    if (sink->received > sink->maxBodyBytes) {
        // Whatever the status, nothing beyond the limit is read: the transfer stops here so a
        // server that never ends its body cannot hold the share or its memory.
        sink->tooLarge = true;
        sink->body.clear();
        sink->body.shrink_to_fit();
        return 0;
    }
    long status = 0;
    curlLibrary()->easyGetinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    if (sink->keepSuccessBody || !isSuccessStatus(status))
        sink->body.append(data, length);
    return length;
}

// curl adds headers of its own unless told otherwise; the service gets only what the
// sender set, plus what HTTP itself needs (Host, Content-Length).
curl_slist* headerList(const HttpRequest& request)
{
    curl_slist* list = nullptr;
    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
        hasContentType = hasContentType || strcasecmp(name.c_str(), "Content-Type") == 0;
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        list = curlLibrary()->slistAppend(list, line.c_str());
    }
    if (!hasContentType)
        list = curlLibrary()->slistAppend(list, "Content-Type:");
    list = curlLibrary()->slistAppend(list, "Accept:");
    // No "Expect: 100-continue" round trip before a large body: the body goes out at once.
    list = curlLibrary()->slistAppend(list, "Expect:");
    return list;
}

// The idle limit in seconds; a limit that is not a positive number counts as one second.
double idleLimit(double idleTimeoutSeconds)
{
    if (!(idleTimeoutSeconds > 0))
        return 1;
    return std::min(idleTimeoutSeconds, static_cast<double>(std::numeric_limits<int>::max()));
}

void freeUrl(CURLU* url)
{
    curlLibrary()->urlCleanup(url);
}
void freeText(char* text)
{
    curlLibrary()->free(text);
}

bool isLoopbackHost(std::string host)
{
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (host == "localhost" || host == "localhost.")
        return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in_addr v4 {};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// Whether the URL names this machine by a loopback address, read by curl's own parser
// (which also turns "0x7f.1" or "2130706433" into 127.0.0.1), so the answer is about the
// host curl will connect to.
bool isLoopbackUrl(const std::string& url)
{
    const CurlLibrary* curl = curlLibrary();
    Owned<CURLU, freeUrl> parsed(curl->url());
    if (!parsed || curl->urlSet(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    char* host = nullptr;
    if (curl->urlGet(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host)
        return false;
    Owned<char, freeText> owned(host);
    return isLoopbackHost(host);
}

// Every option that keeps the transfer within its rules: the protocols, no redirect, no
// proxy on the way to this machine, the idle limit and the answer's deadline, the bound on
// the answer's body. False when curl refuses any of them: the transfer must not go on
// without it.
bool applyRules(CURL* curl, const HttpRequest& request, TransferInfo& info, ResponseSink& sink, double idle)
{
    auto set = [curl](CURLoption option, auto value) {
        return curlLibrary()->easySetopt(curl, option, value) == CURLE_OK;
    };
    bool held = set(CURLOPT_URL, request.url.c_str())
        && set(CURLOPT_PROTOCOLS_STR, "http,https")
        // A redirect would send the body, and the token, a second time somewhere else.
        && set(CURLOPT_FOLLOWLOCATION, 0L) && set(CURLOPT_MAXREDIRS, 0L) && set(CURLOPT_WRITEFUNCTION, writeResponseBody)
        && set(CURLOPT_WRITEDATA, &sink);
    // An empty proxy turns off any proxy the environment names.
    if (held && isLoopbackUrl(request.url))
        held = set(CURLOPT_PROXY, "");

    // The idle limit: the transfer ends as timed out when no byte moves for the interval
    // (the watch), when fewer than one byte a second moves over the interval (curl's
    // low-speed limit), or when the connection takes that long to open; and the answer's
    // deadline (the watch again).
    auto wholeSeconds = static_cast<long>(std::ceil(idle));
    return held && set(CURLOPT_LOW_SPEED_LIMIT, 1L) && set(CURLOPT_LOW_SPEED_TIME, wholeSeconds)
        && set(CURLOPT_CONNECTTIMEOUT, wholeSeconds) && set(CURLOPT_NOPROGRESS, 0L)
        && set(CURLOPT_XFERINFOFUNCTION, onTransferInfo) && set(CURLOPT_XFERINFODATA, &info)
        && set(CURLOPT_HEADERFUNCTION, watchHeader) && set(CURLOPT_HEADERDATA, info.watch);
}

// One transfer on `curl`, a handle with no options set: new, or reset after its last transfer
// (which keeps its open connections).
HttpResponse transferOn(CURL* curl, const HttpRequest& request, std::size_t maxBodyBytes, const std::stop_token& stop)
{
    HttpResponse response;
    const CurlLibrary* library = curlLibrary();
    Owned<curl_slist, freeList> headers(headerList(request));

    double idle = idleLimit(request.idleTimeoutSeconds);
    IdleWatch watch;
    watch.handle = curl;
    watch.limit = std::chrono::duration_cast<IdleWatch::Clock::duration>(std::chrono::duration<double>(idle));
    ResponseSink sink;
    sink.handle = curl;
    sink.watch = &watch;
    sink.maxBodyBytes = maxBodyBytes;
    sink.keepSuccessBody = request.keepSuccessBody;
    static const std::string noBody;
    watch.bodySize = request.bodySource ? static_cast<curl_off_t>(request.bodySource->length())
                                        : static_cast<curl_off_t>(request.body ? request.body->size() : 0);

    UploadReport upload;
    upload.observer = &request.uploadProgress;
    TransferInfo info {&watch, &upload, &stop};
    if (!applyRules(curl, request, info, sink, idle))
        return response;
    library->easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    library->easySetopt(curl, CURLOPT_HTTPHEADER, headers.get());
    library->easySetopt(curl, CURLOPT_POST, 1L);
    if (request.bodySource) {
        library->easySetopt(curl, CURLOPT_READFUNCTION, readBodySource);
        library->easySetopt(curl, CURLOPT_READDATA, request.bodySource);
        library->easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodySource->length()));
        library->easySetopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
    } else {
        const std::string& body = request.body ? *request.body : noBody;
        library->easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        library->easySetopt(curl, CURLOPT_POSTFIELDS, body.data());
    }
    if (request.method != "POST")
        library->easySetopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    CURLcode result = library->easyPerform(curl);
    long status = 0;
    library->easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t uploaded = 0;
    if (library->easyGetinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK)
        watch.uploaded = std::max(watch.uploaded, uploaded);
    watch.noteRequestSent();
    response.requestSent = watch.requestSent;
    response.answerBegun = watch.answerBegun;
    // A status line that came in counts, whatever became of the rest of the answer.
    response.isHttp = status != 0;
    response.status = status;

    if (result == CURLE_ABORTED_BY_CALLBACK && info.cancelled) {
        response.transfer = HttpResponse::Transfer::cancelled;
        return response;
    }
    if (result == CURLE_WRITE_ERROR && sink.tooLarge) {
        response.transfer = HttpResponse::Transfer::completed;
        response.bodyTooLarge = true;
        return response;
    }
    if (result == CURLE_OPERATION_TIMEDOUT || (result == CURLE_ABORTED_BY_CALLBACK && watch.expired)) {
        response.transfer = HttpResponse::Transfer::timedOut;
        return response;
    }
    if (result != CURLE_OK)
        return response;
    response.transfer = HttpResponse::Transfer::completed;
    response.body = std::move(sink.body);
    return response;
}

}  // namespace

struct HttpConnection::Handle {
    Owned<CURL, freeEasy> curl;
    bool used = false;
};

HttpConnection::HttpConnection(std::stop_token stop)
    : handle_(std::make_unique<Handle>())
    , stop_(std::move(stop))
{
}

HttpConnection::~HttpConnection() = default;

HttpResponse HttpConnection::transfer(const HttpRequest& request, std::size_t maxBodyBytes)
{
    if (stop_.stop_requested()) {
        HttpResponse cancelled;
        cancelled.transfer = HttpResponse::Transfer::cancelled;
        return cancelled;
    }
    const CurlLibrary* library = curlLibrary();
    if (!library)
        return {};
    if (!handle_->curl)
        handle_->curl.reset(library->easyInit());
    if (!handle_->curl)
        return {};
    // Every option of the last transfer goes; its connection, TLS session and name lookups
    // stay for this one.
    if (handle_->used)
        library->easyReset(handle_->curl.get());
    handle_->used = true;
    return transferOn(handle_->curl.get(), request, maxBodyBytes, stop_);
}

HttpResponse httpTransfer(const HttpRequest& request, std::size_t maxBodyBytes)
{
    return HttpConnection().transfer(request, maxBodyBytes);
}

Result<void> prepareHttpTransfers()
{
    if (const auto& curl = loadCurlLibrary(); !curl)
        return Failure(curl.error());
    return {};
}

}  // namespace vorn
