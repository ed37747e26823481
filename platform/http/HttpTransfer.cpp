#include "platform/http/HttpTransfer.h"

namespace vorn {

HttpResponse httpTransfer(const HttpRequest&, std::size_t)
{
    return {};
}

}  // namespace vorn
