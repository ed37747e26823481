#include "share/service/ImageUpload.h"

namespace vorn {

PreparedUpload prepareImageUpload(const ServiceAccount& account, Payload jpeg)
{
    auto request = makeServiceRequest(account, "upload");
    auto boundary = makeBoundary();
    request.setValue("Content-Type", multipartContentType(boundary));
    request.timeoutInterval = 120;
    auto body = std::make_shared<MultipartBody>(boundary, "message", "I've shared an image with you.", "shared.jpg", "image/jpeg",
                                                std::move(jpeg));
    return {std::move(request), std::move(body)};
}

}  // namespace vorn
