#include "share/session/Messages.h"
#include "share/session/OutsideText.h"
#include "share/session/ShareSender.h"

#include <array>

#include <sys/stat.h>

namespace vorn {

namespace {

// Decimal count of 50 MiB: exactly this many bytes are sent, one more is refused.
constexpr std::int64_t kFileLimitBytes = 52'428'800;

// The size the file system reports, 0 when it reports none. Nothing is opened or read.
std::int64_t fileSize(const Url& url)
{
    struct stat info { };
    if (stat(url.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return static_cast<std::int64_t>(info.st_size);
}

}  // namespace

std::optional<ShareSender::SharedFile> ShareSender::loadSharedFile(const ItemProvider& provider) const
{
    static constexpr std::array<const char*, 2> kCandidateTypes {"public.file-url", "public.data"};
    for (const char* type : kCandidateTypes) {
        if (!provider.hasItemConformingToTypeIdentifier(type))
            continue;
        auto loaded = loadItem(provider, type);
        if (!loaded.item)
            continue;
        const auto* url = std::get_if<Url>(&*loaded.item);
        if (!url || !url->isFileURL())
            continue;
        auto name = url->lastPathComponent();
        if (name.empty())
            name = provider.suggestedName().value_or("");
        if (name.empty())
            name = "shared";
        return SharedFile {*url, std::move(name), fileSize(*url)};
    }
    return std::nullopt;
}

ShareOutcome ShareSender::sendFile(const SharedFile& file) const
{
    if (file.sizeBytes > kFileLimitBytes)
        return ShareOutcome::failed(localizedString("share.file_too_large"));
    // The size on record may be stale: the upload checks the file it opens once more.
    auto uploaded = uploadAttachment(file, kFileLimitBytes);
    if (auto* finished = std::get_if<ShareOutcome>(&uploaded))
        return std::move(*finished);
    return sendChatMessage(localizedFormat("share.file_message", cleanedText(file.filename)), std::get<std::string>(uploaded));
}

}  // namespace vorn
