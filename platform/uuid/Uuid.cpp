#include "platform/uuid/Uuid.h"

#include <uuid/uuid.h>

namespace vorn {

std::string newUuidString()
{
    uuid_t value;
    uuid_generate_random(value);
    char text[37];
    uuid_unparse_upper(value, text);
    return text;
}

}  // namespace vorn
