#include "apps/vorn-wake/WakeTexts.h"

#include "platform/i18n/Catalog.h"

namespace vorn {

std::string wakeText(const char* english, std::initializer_list<std::string_view> arguments)
{
    static const Catalog catalog("vorn-wake");
    return fillPlaceholders(catalog.text(english), arguments);
}

}  // namespace vorn
