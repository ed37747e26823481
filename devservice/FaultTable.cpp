#include "devservice/FaultTable.h"

#include <algorithm>
#include <array>

namespace vorn::devservice {

namespace {

constexpr std::array endpoints {"chat", "upload", "meetings/upload", "attachments"};

std::optional<std::string> readAnswer(const std::string& answer, Fault& fault)
{
    if (answer == "no_id")
        fault.body = R"({"status":"stored"})";
    else if (answer == "numeric_id")
        fault.body = R"({"id":12345})";
    else if (answer == "empty_id")
        fault.body = R"({"id":""})";
    else if (answer == "empty_body")
        fault.body = "";
    else
        return "\"answer\" must be \"no_id\", \"numeric_id\", \"empty_id\" or \"empty_body\"";
    if (!fault.status)
        fault.status = 201;
    return std::nullopt;
}

}  // namespace

nlohmann::json Fault::toJson() const
{
    nlohmann::json out = nlohmann::json::object();
    if (status)
        out["status"] = *status;
    if (body)
        out["body"] = *body;
    if (body || status)
        out["content_type"] = contentType;
    if (stallSeconds > 0)
        out["stall_seconds"] = stallSeconds;
    if (closeMidAnswer)
        out["close_mid_answer"] = true;
    if (readBytesPerSecond > 0)
        out["read_bytes_per_second"] = readBytesPerSecond;
    if (once)
        out["once"] = true;
    return out;
}

bool FaultTable::isEndpoint(const std::string& name)
{
    for (const char* endpoint : endpoints) {
        if (name == endpoint)
            return true;
    }
    return false;
}

std::optional<std::string> FaultTable::apply(const nlohmann::json& control)
{
    if (!control.is_object())
        return "the control body must be a JSON object";
    if (control.contains("reset")) {
        if (control.size() != 1 || control["reset"] != true)
            return "\"reset\" must be true and stand alone";
        std::lock_guard lock(mutex_);
        faults_.clear();
        return std::nullopt;
    }
    if (!control.contains("endpoint") || !control["endpoint"].is_string() || !isEndpoint(control["endpoint"].get<std::string>()))
        return "\"endpoint\" must be \"chat\", \"upload\", \"meetings/upload\" or \"attachments\"";
    std::string endpoint = control["endpoint"].get<std::string>();

    if (control.contains("clear")) {
        if (control.size() != 2 || control["clear"] != true)
            return "\"clear\" must be true and come only with \"endpoint\"";
        std::lock_guard lock(mutex_);
        faults_.erase(endpoint);
        return std::nullopt;
    }

    Fault fault;
    std::optional<std::string> answer;
    for (const auto& [name, value] : control.items()) {
        if (name == "endpoint")
            continue;
        if (name == "status") {
            if (!value.is_number_integer() || value.get<int>() < 100 || value.get<int>() > 599)
                return "\"status\" must be an integer from 100 to 599";
            fault.status = value.get<int>();
        } else if (name == "body") {
            if (!value.is_string())
                return "\"body\" must be a string";
            fault.body = value.get<std::string>();
        } else if (name == "content_type") {
            if (!value.is_string() || value.get<std::string>().empty())
                return "\"content_type\" must be a non-empty string";
            fault.contentType = value.get<std::string>();
        } else if (name == "stall_seconds") {
            if (!value.is_number() || value.get<double>() < 0 || value.get<double>() > 3600)
                return "\"stall_seconds\" must be a number from 0 to 3600";
            fault.stallSeconds = value.get<double>();
        } else if (name == "close_mid_answer") {
            if (!value.is_boolean())
                return "\"close_mid_answer\" must be a boolean";
            fault.closeMidAnswer = value.get<bool>();
        } else if (name == "read_bytes_per_second") {
            if (!value.is_number() || value.get<double>() < 1)
                return "\"read_bytes_per_second\" must be a number of at least 1";
            fault.readBytesPerSecond = value.get<double>();
        } else if (name == "once") {
            if (!value.is_boolean())
                return "\"once\" must be a boolean";
            fault.once = value.get<bool>();
        } else if (name == "answer") {
            if (endpoint != "attachments")
                return "\"answer\" is only for \"attachments\"";
            if (!value.is_string())
                return "\"answer\" must be a string";
            answer = value.get<std::string>();
        } else {
            return "unknown member \"" + name + "\"";
        }
    }
    if (answer) {
        if (fault.body)
            return "\"answer\" and \"body\" exclude each other";
        if (auto problem = readAnswer(*answer, fault))
            return problem;
    }
    std::lock_guard lock(mutex_);
    faults_[endpoint] = fault;
    return std::nullopt;
}

std::string controlHelp()
{
    std::string text
        = "Answer controls, with --test-control: POST <base>_control with a JSON object\n"
          "  {\"endpoint\": E, MEMBER: VALUE, ...}  sets the fault of E (chat, upload, meetings/upload,\n"
          "                                       attachments), replacing any; members:\n";
    for (const auto& member : kControlMembers) {
        std::string left = "    " + std::string(member.name) + " " + member.takes;
        left.resize(std::max<std::size_t>(left.size() + 1, 38), ' ');
        text += left + member.does + "\n";
    }
    text += "  {\"endpoint\": E, \"clear\": true}       clears the fault of E\n"
            "  {\"reset\": true}                      clears every fault\n"
            "An unknown member is refused with 400. The request is checked and recorded as usual.\n";
    return text;
}

std::optional<Fault> FaultTable::take(const std::string& endpoint)
{
    std::lock_guard lock(mutex_);
    auto found = faults_.find(endpoint);
    if (found == faults_.end())
        return std::nullopt;
    Fault fault = found->second;
    if (fault.once)
        faults_.erase(found);
    return fault;
}

}  // namespace vorn::devservice
