#include "platform/http/HttpTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <strings.h>
#include <unistd.h>

namespace vorn {

namespace {

// libcurl reads up to this much of an upload at a time; its maximum. Big reads keep the
// multipart upload of a large attachment from costing a system call per 64 KiB.
constexpr long kUploadBufferSize = 2 * 1024 * 1024;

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

struct FileBody {
    int fd = -1;
    long long size = 0;
    long long offset = 0;
};

size_t readFileBody(char* buffer, size_t size, size_t count, void* context)
{
    auto* body = static_cast<FileBody*>(context);
    auto wanted = static_cast<long long>(std::min<size_t>(size * count, static_cast<size_t>(std::numeric_limits<ssize_t>::max())));
    wanted = std::min(wanted, body->size - body->offset);
    if (wanted <= 0)
        return 0;
    ssize_t got = 0;
    do {
        got = pread(body->fd, buffer, static_cast<size_t>(wanted), static_cast<off_t>(body->offset));
    } while (got < 0 && errno == EINTR);
    // A file that shrank under us would otherwise end the body short of the announced
    // length; the server would wait for the rest until the idle limit.
    if (got <= 0)
        return CURL_READFUNC_ABORT;
    body->offset += got;
    return static_cast<size_t>(got);
}

struct ResponseSink {
    CURL* handle = nullptr;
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

long idleSeconds(double idleTimeoutSeconds)
{
    if (!(idleTimeoutSeconds > 0))
        return 1;
    double whole = std::ceil(idleTimeoutSeconds);
    if (whole > static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<long>(whole);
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

    ResponseSink sink;
    sink.handle = curl;
    sink.maxBodyBytes = maxBodyBytes;
    sink.keepSuccessBody = request.keepSuccessBody;
    FileBody fileBody { request.bodyFd, std::max(0LL, request.bodyFdSize), 0 };
    static const std::string noBody;

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    // A redirect would send the body, and the token, a second time somewhere else.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (request.bodyFd >= 0) {
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readFileBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &fileBody);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(fileBody.size));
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

    // The idle limit: fewer than one byte a second, in either direction, for the whole
    // interval ends the transfer; so does a connection that takes that long to open.
    long idle = idleSeconds(request.idleTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idle);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, idle);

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
    if (result == CURLE_OPERATION_TIMEDOUT) {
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
