#include "share/client/PreparedRequest.h"
#include "share/session/ShareSender.h"

#include <algorithm>
#include <strings.h>

namespace vorn {

void PreparedRequest::setValue(const std::string& header, std::string value)
{
    for (auto& [name, existing] : headers) {
        if (strcasecmp(name.c_str(), header.c_str()) == 0) {
            existing = std::move(value);
            return;
        }
    }
    headers.emplace_back(header, std::move(value));
}

const std::string* PreparedRequest::valueForHeader(const std::string& header) const
{
    auto found = std::find_if(headers.begin(), headers.end(),
                              [&header](const auto& entry) { return strcasecmp(entry.first.c_str(), header.c_str()) == 0; });
    return found == headers.end() ? nullptr : &found->second;
}

PreparedRequest makeServiceRequest(const ShareSender& sender, std::string_view path)
{
    PreparedRequest request {sender.base().appendingPathComponent(path), "POST", {}, std::nullopt, 60};
    request.setValue("Authorization", "Bearer " + sender.token());
    return request;
}

}  // namespace vorn
