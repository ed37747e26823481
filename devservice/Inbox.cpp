#include "devservice/Inbox.h"

#include "platform/posix/ReplacementFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>

namespace vorn::devservice {

namespace fs = std::filesystem;

namespace {

// The start of the short name a record has in the folder while it is being put in place.
constexpr std::string_view kRecordPrefix = ".record-";

std::string seqText(std::uint64_t seq)
{
    char text[32];
    std::snprintf(text, sizeof text, "%06llu", static_cast<unsigned long long>(seq));
    return text;
}

}  // namespace

std::string safeFileName(std::string_view name)
{
    constexpr std::size_t maxBytes = 200;
    std::string out;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        out += (byte < 0x20 || byte == 0x7f || c == '/' || c == '\\') ? '_' : c;
    }
    if (out.size() > maxBytes) {
        // The extension says what the file is: a long name loses the end of its stem instead.
        constexpr std::size_t maxExtensionBytes = 32;
        auto dot = out.rfind('.');
        std::string extension;
        if (dot != std::string::npos && dot > 0 && out.size() - dot <= maxExtensionBytes)
            extension = out.substr(dot);
        std::size_t cut = maxBytes - extension.size();
        // Never end inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
        out += extension;
    }
    if (out.empty() || out.front() == '.')
        out.insert(out.begin(), '_');
    return out;
}

// The arrival number in a record's file name "NNNNNN.json" (six digits or more).
static std::optional<std::string> recordSequence(const std::string& name)
{
    if (!name.ends_with(".json"))
        return std::nullopt;
    std::string digits = name.substr(0, name.size() - 5);
    if (digits.size() < 6 || digits.size() > 19
        || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return digits;
}

Inbox::Inbox(fs::path dir)
    : dir_(std::move(dir))
    , random_(std::random_device {}())
{
    fs::create_directories(dir_);
    for (const auto& entry : fs::directory_iterator(dir_)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(".incoming-") || isReplacementName(name, kRecordPrefix)) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
            continue;
        }
        auto seqText = recordSequence(name);
        if (!seqText)
            continue;
        std::ifstream in(entry.path());
        auto record = nlohmann::json::parse(in, nullptr, false);
        if (record.is_discarded() || !record.is_object())
            continue;
        std::uint64_t seq = std::stoull(*seqText);
        record["seq"] = seq;
        if (record.contains("attachment_id") && record["attachment_id"].is_string())
            attachments_.insert(record["attachment_id"].get<std::string>());
        records_[seq] = std::move(record);
        nextSeq_ = std::max(nextSeq_, seq + 1);
    }
}

std::uint64_t Inbox::reserveSeq()
{
    std::lock_guard lock(mutex_);
    return nextSeq_++;
}

fs::path Inbox::incomingPath(std::uint64_t seq) const
{
    return dir_ / (".incoming-" + seqText(seq));
}

std::optional<std::string> Inbox::keepFile(std::uint64_t seq, const std::string& filename)
{
    std::string stored = seqText(seq) + "-" + safeFileName(filename);
    std::error_code error;
    fs::rename(incomingPath(seq), dir_ / stored, error);
    if (error)
        return std::nullopt;
    return stored;
}

std::string Inbox::newAttachmentId()
{
    std::lock_guard lock(mutex_);
    char text[40];
    std::snprintf(text, sizeof text, "att_%016llx", static_cast<unsigned long long>(random_()));
    return text;
}

bool Inbox::hasAttachment(const std::string& id) const
{
    std::lock_guard lock(mutex_);
    return attachments_.contains(id);
}

void Inbox::add(const nlohmann::json& record)
{
    auto seq = record.at("seq").get<std::uint64_t>();
    writeRecord(seq, record);
    std::lock_guard lock(mutex_);
    if (record.contains("attachment_id") && record["attachment_id"].is_string())
        attachments_.insert(record["attachment_id"].get<std::string>());
    records_[seq] = record;
}

nlohmann::json Inbox::list() const
{
    std::lock_guard lock(mutex_);
    auto all = nlohmann::json::array();
    for (const auto& [seq, record] : records_)
        all.push_back(record);
    return all;
}

void Inbox::writeRecord(std::uint64_t seq, const nlohmann::json& record) const
{
    // Replaced atomically, so a reader of the folder never sees half a record.
    const fs::path final = dir_ / (seqText(seq) + ".json");
    const std::string text = record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
    if (!replaceFile(final, text, 0644, kRecordPrefix))
        std::cerr << "vorn-devservice: could not write " << final.string() << ": " << std::strerror(errno) << '\n';
}

}  // namespace vorn::devservice
