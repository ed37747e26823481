#include "share/service/MeetingUpload.h"

namespace vorn {

std::string meetingTitle(std::string_view filename)
{
    // The last extension goes, unless the name is nothing but an extension (".m4a").
    auto dot = filename.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string(filename);
    return std::string(filename.substr(0, dot));
}

PreparedUpload prepareMeetingUpload(const ServiceAccount& account, Payload audio, const std::string& filename)
{
    auto request = makeServiceRequest(account, "meetings/upload");
    auto boundary = makeBoundary();
    request.setValue("Content-Type", multipartContentType(boundary));
    request.timeoutInterval = 900;
    auto body = std::make_shared<MultipartBody>(boundary, "meeting_title", meetingTitle(filename), filename, "audio/mpeg",
                                                std::move(audio));
    return {std::move(request), std::move(body)};
}

}  // namespace vorn
