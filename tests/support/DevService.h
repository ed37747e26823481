#pragma once

// Test helper: runs vorn-devservice (from VORN_BIN_DIR) for the length of one test.
//
//   vorn::test::DevService service;                    // token "test-token", faults allowed
//   std::string url = service.baseUrl();               // "http://127.0.0.1:PORT/"
//   service.setFault({{"endpoint", "chat"}, {"status", 500}, {"once", true}});
//   ... let the code under test send to url with service.token() ...
//   nlohmann::json records = service.inbox();          // every request, in arrival order
//   std::string bytes = service.storedFile(records[0]);
//
// Each record is an object with "seq", "endpoint", "time", "status" (what was answered),
// "valid" (the request passed every check), "reason" (why not), "authorization" {"present",
// "valid"}, "content_type", "header_names" (every header the client sent), "headers" (their
// values, without Authorization), "remote_port" (the client's port, so one per connection),
// "body_size", "body_sha256", and per endpoint: "body" (raw text) and "json" for chat;
// "boundary", "fields" {name: value} and "file" {"name", "content_type", "size", "sha256",
// "stored"} for uploads; "attachment_id" for attachments; "fault" when a fault shaped the answer.

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorn::test {

struct DevServiceOptions {
    std::string token = "test-token";
    std::string basePath = "/";
    bool testControl = true;
    std::vector<std::string> extraArguments {};  // passed on to vorn-devservice as they are
};

class DevService {
public:
    // Starts the service with a new inbox folder and waits for its base URL. Throws
    // std::runtime_error when it does not come up.
    explicit DevService(DevServiceOptions options = {});
    // Stops the service and removes the inbox folder (kept when VORN_KEEP_INBOX is set).
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    const std::string& baseUrl() const { return baseUrl_; }
    const std::string& token() const { return options_.token; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& inboxDir() const { return inboxDir_; }

    // GET <base>inbox: the records, in arrival order. Throws std::runtime_error on failure.
    nlohmann::json inbox() const;
    // The bytes of the file a record's upload stored.
    std::string storedFile(const nlohmann::json& record) const;

    // POST <base>_control; throws std::runtime_error with the service's reason when refused.
    // {"endpoint": E, "status": N, "body": "...", "content_type": "...", "stall_seconds": S,
    //  "close_mid_answer": true, "read_bytes_per_second": R, "once": true} sets E's fault; for "attachments" also
    // "answer": "no_id" | "numeric_id" | "empty_id" | "empty_body".
    void setFault(const nlohmann::json& fault) const;
    void clearFaults() const;

    // Stops the service now (SIGTERM, then SIGKILL after 5 s); its port then refuses connections.
    void stop();

private:
    DevServiceOptions options_;
    std::filesystem::path inboxDir_;
    std::string baseUrl_;
    std::string basePath_;
    int port_ = 0;
    pid_t pid_ = -1;
    int output_ = -1;
};

}  // namespace vorn::test
