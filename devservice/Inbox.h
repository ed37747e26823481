#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace vorn::devservice {

// What arrived, kept in one folder so that a person or a test can look at it afterwards:
// one "NNNNNN.json" record per request and, for an accepted upload, the file as
// "NNNNNN-<file name>". NNNNNN is the request's arrival number. A file is written under
// ".incoming-NNNNNN" while it arrives and renamed only once the whole body checked out, so the
// folder never shows a partial upload under a record's name.
class Inbox {
public:
    // Creates the folder if needed, takes in the records a previous run left there and removes
    // the remains of uploads that never finished. Throws std::filesystem::filesystem_error when
    // the folder cannot be made.
    explicit Inbox(std::filesystem::path dir);

    const std::filesystem::path& dir() const { return dir_; }

    // The arrival number of a new request.
    std::uint64_t reserveSeq();
    std::filesystem::path incomingPath(std::uint64_t seq) const;
    // Moves the finished upload of `seq` into place; returns its name inside the folder, or
    // nothing when the rename failed.
    std::optional<std::string> keepFile(std::uint64_t seq, const std::string& filename);

    // A fresh attachment id; it becomes known once a record carrying it as "attachment_id" is added.
    std::string newAttachmentId();
    bool hasAttachment(const std::string& id) const;

    // Stores a record; it must carry its arrival number as "seq".
    void add(const nlohmann::json& record);
    // Every record, in arrival order.
    nlohmann::json list() const;

private:
    void writeRecord(std::uint64_t seq, const nlohmann::json& record) const;

    std::filesystem::path dir_;
    mutable std::mutex mutex_;
    std::uint64_t nextSeq_ = 1;
    std::map<std::uint64_t, nlohmann::json> records_;
    std::set<std::string> attachments_;
    std::mt19937_64 random_;
};

// A name made safe to be a file name: no path separators, control characters or leading dot,
// and at most 200 bytes; a longer name is shortened in its stem, keeping its extension.
std::string safeFileName(std::string_view name);

}  // namespace vorn::devservice
