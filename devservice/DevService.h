#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "devservice/Inbox.h"

namespace vorn::devservice {

struct DevServiceConfig {
    std::string token;  // the one bearer token that is let in
    std::string basePath = "/";  // path prefix of every route; starts and ends with "/"
    std::filesystem::path inboxDir;
    bool testControl = false;  // offer POST <base>_control, which sets faults
    int port = 0;  // 0: any free port
};

// The development stand-in for the service the share tool talks to: the four endpoints
// "chat", "upload", "meetings/upload" and "attachments" on 127.0.0.1, checked strictly, with
// everything that arrives kept in an Inbox and listed at GET <base>inbox.
class DevService {
public:
    // Throws std::filesystem::filesystem_error when the inbox folder cannot be opened.
    explicit DevService(DevServiceConfig config);
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    // Binds 127.0.0.1 at the configured port; the bound port, or nothing when binding failed.
    std::optional<int> bind();
    // Serves until stop(); call after bind().
    void run();
    // Safe from any thread: ends stalls at once and makes run() return.
    void stop();

    // "http://127.0.0.1:PORT" followed by the base path.
    std::string baseUrl() const;
    const Inbox& inbox() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The base path in its canonical form ("/" or "/a/b/"), or nothing when it holds characters
// other than letters, digits, ".", "_", "~", "-" and "/", or empty segments.
std::optional<std::string> normalizeBasePath(std::string_view path);

}  // namespace vorn::devservice
