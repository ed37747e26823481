#include "platform/http/HttpTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <strings.h>

namespace vorn {

namespace {

// libcurl reads up to this much of an upload at a time (64 KiB by default, 2 MiB at most).
// From 256 KiB on, a large attachment goes no faster (bench/upload), while the buffer stays
// resident for the whole upload.
constexpr long kUploadBufferSize = 256 * 1024;

void initializeCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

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
// since a byte last moved, in either direction.
struct IdleWatch {
    using Clock = std::chrono::steady_clock;
    Clock::duration limit {};
    Clock::time_point lastActivity = Clock::now();
    curl_off_t downloaded = 0;
    curl_off_t uploaded = 0;
    bool expired = false;

    void touch() { lastActivity = Clock::now(); }
};

int watchProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto* watch = static_cast<IdleWatch*>(context);
    if (downloaded != watch->downloaded || uploaded != watch->uploaded) {
        watch->downloaded = downloaded;
        watch->uploaded = uploaded;
        watch->touch();
        return 0;
    }
    if (IdleWatch::Clock::now() - watch->lastActivity < watch->limit)
        return 0;
    watch->expired = true;
    return 1;
}

size_t watchHeader(char*, size_t size, size_t count, void* context)
{
    static_cast<IdleWatch*>(context)->touch();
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
    sink->watch->touch();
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
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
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
        list = curl_slist_append(list, line.c_str());
    }
    if (!hasContentType)
        list = curl_slist_append(list, "Content-Type:");
    list = curl_slist_append(list, "Accept:");
    // No "Expect: 100-continue" round trip before a large body: the body goes out at once.
    list = curl_slist_append(list, "Expect:");
    return list;
}

// The idle limit in seconds; a limit that is not a positive number counts as one second.
double idleLimit(double idleTimeoutSeconds)
{
    if (!(idleTimeoutSeconds > 0))
        return 1;
    return std::min(idleTimeoutSeconds, static_cast<double>(std::numeric_limits<int>::max()));
}

}  // namespace

HttpResponse httpTransfer(const HttpRequest& request, std::size_t maxBodyBytes)
{
    initializeCurlOnce();
    HttpResponse response;
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        return response;
    CURL* curl = handle.get();
    std::unique_ptr<curl_slist, SlistDeleter> headers(headerList(request));

    double idle = idleLimit(request.idleTimeoutSeconds);
    IdleWatch watch;
    watch.limit = std::chrono::duration_cast<IdleWatch::Clock::duration>(std::chrono::duration<double>(idle));
    ResponseSink sink;
    sink.handle = curl;
    sink.watch = &watch;
    sink.maxBodyBytes = maxBodyBytes;
    sink.keepSuccessBody = request.keepSuccessBody;
    static const std::string noBody;

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A redirect would send the body, and the token, a second time somewhere else.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (request.bodySource) {
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBodySource);
        curl_easy_setopt(curl, CURLOPT_READDATA, request.bodySource);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodySource->length()));
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
    } else {
        const std::string& body = request.body ? *request.body : noBody;
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    }
    if (request.method != "POST")
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeResponseBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

    // The idle limit: the transfer ends as timed out when no byte moves for the interval
    // (the watch), when fewer than one byte a second moves over the interval (curl's
    // low-speed limit), or when the connection takes that long to open.
    auto wholeSeconds = static_cast<long>(std::ceil(idle));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, wholeSeconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, wholeSeconds);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watchProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, watchHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &watch);

    CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

    if (result == CURLE_WRITE_ERROR && sink.tooLarge) {
        response.transfer = HttpResponse::Transfer::completed;
        response.isHttp = true;
        response.status = status;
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
    response.isHttp = status != 0;
    response.status = status;
    response.body = std::move(sink.body);
    return response;
}

}  // namespace vorn
