#include "share/service/PreparedRequest.h"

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

PreparedRequest makeServiceRequest(const ServiceAccount& account, std::string_view path)
{
    PreparedRequest request {account.base.appendingPathComponent(path), "POST", {}, std::nullopt, 60};
    request.setValue("Authorization", "Bearer " + account.token);
    return request;
}

}  // namespace vorn
