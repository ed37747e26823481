#include "share/client/MeetingUpload.h"
#include "share/client/Multipart.h"
#include "share/client/PerformRequest.h"
#include "share/client/PreparedRequest.h"
#include "share/client/UploadRequest.h"
#include "share/session/Messages.h"
#include "share/session/ShareSender.h"

namespace vorn {

namespace {

// Decimal: 240,000,000 bytes are sent, one more is refused.
constexpr std::uint64_t kAudioLimitBytes = 240'000'000;

constexpr const char* kDefaultAudioName = "shared.m4a";

}  // namespace

std::string meetingTitle(std::string_view filename)
{
    // The last extension goes, unless the name is nothing but an extension (".m4a").
    auto dot = filename.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string(filename);
    return std::string(filename.substr(0, dot));
}

std::variant<LoadFailure, ShareSender::LoadedAudio> ShareSender::loadAudio(const ItemProvider& provider) const
{
    auto loaded = loadItem(provider, "public.audio");
    if (!loaded.item)
        return LoadFailure {loaded.error.value_or("the recording could not be loaded")};
    if (const auto* url = std::get_if<Url>(&*loaded.item)) {
        // The name is the URL's even when its file can't be read. Only a local file is
        // read, and only when the body is built, after the size check.
        auto name = url->lastPathComponent();
        if (!url->isFileURL())
            return LoadedAudio {std::nullopt, std::move(name)};
        return LoadedAudio {Payload::fromFile(url->path()), std::move(name)};
    }
    if (auto* data = std::get_if<DataItem>(&*loaded.item))
        return LoadedAudio {Payload::fromBytes(std::move(data->bytes)), kDefaultAudioName};
    return LoadedAudio {std::nullopt, kDefaultAudioName};
}

ShareOutcome ShareSender::uploadMeeting(const Payload& bytes, const std::string& filename) const
{
    if (bytes.size() > kAudioLimitBytes)
        return ShareOutcome::failed(localizedString("share.audio_too_large"));
    auto request = makeServiceRequest(*this, "meetings/upload");
    auto boundary = makeBoundary();
    request.setValue("Content-Type", multipartContentType(boundary));
    auto body = std::make_shared<MultipartBody>(boundary, "meeting_title", meetingTitle(filename), filename, "audio/mpeg", bytes);
    request.timeoutInterval = 900;
    return performUpload(std::move(request), body, localizedString("share.meeting_sent"), uploadProgress_);
}

}  // namespace vorn
