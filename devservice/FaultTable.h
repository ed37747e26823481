#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vorn::devservice {

// How the next answer of one endpoint misbehaves. Members left empty keep the normal answer.
struct Fault {
    std::optional<int> status;  // answer this status instead
    std::optional<std::string> body;  // answer this body instead (empty text = empty body)
    std::string contentType = "application/json";
    double stallSeconds = 0;  // wait this long, sending nothing, before answering
    bool closeMidAnswer = false;  // send the head and half the body, then drop the connection
    double readBytesPerSecond = 0;  // read the request body no faster than this (0: at once)
    bool once = false;  // forget the fault after one request

    nlohmann::json toJson() const;
};

// The members of a control request that shape an answer, each with what it takes and what it
// does: the list vorn-devservice --help prints (controlHelp()), which its manual page and
// devservice/README.md repeat (tests/devservice checks that they name every member).
struct ControlMember {
    const char* name;
    const char* takes;
    const char* does;
};
inline constexpr ControlMember kControlMembers[] = {
    {"status", "100..599", "answer this status"},
    {"body", "text", "answer this body instead (\"\" for none)"},
    {"content_type", "type", "the body's type (default application/json)"},
    {"answer", "kind", "attachments only: no_id, numeric_id, empty_id or empty_body"},
    {"stall_seconds", "0..3600", "send nothing for this long after the request, then answer"},
    {"close_mid_answer", "true", "send the head and half the body, then close the connection"},
    {"read_bytes_per_second", ">= 1", "read the request body no faster: a slow uplink"},
    {"once", "true", "forget the fault after one request"},
};

// The answer controls as --help shows them.
std::string controlHelp();

// The faults that tests set through the control endpoint, one per endpoint.
class FaultTable {
public:
    // Applies one control request:
    //   {"endpoint": E, <fault members>}  sets E's fault (replacing any)
    //   {"endpoint": E, "clear": true}     clears E's fault
    //   {"reset": true}                    clears every fault
    // Fault members: kControlMembers.
    // Returns what is wrong with the request, or nothing when it was applied.
    std::optional<std::string> apply(const nlohmann::json& control);

    // The fault for the endpoint's next answer, if any; a "once" fault is used up by this.
    std::optional<Fault> take(const std::string& endpoint);

    static bool isEndpoint(const std::string& name);

private:
    std::mutex mutex_;
    std::map<std::string, Fault> faults_;
};

}  // namespace vorn::devservice
