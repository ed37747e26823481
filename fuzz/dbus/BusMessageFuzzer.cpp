#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dbus/BusMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (size >= vorn::dbus::kFixedHeaderSize) {
        auto length = vorn::dbus::messageLength(bytes.substr(0, vorn::dbus::kFixedHeaderSize));
        if (length && *length > vorn::dbus::kMaxMessageSize)
            std::abort();
    }
    auto message = vorn::dbus::parseMessage(bytes);
    if (!message) {
        if (message.error().empty())
            std::abort();
        return 0;
    }
    if (message->body.size() > size)
        std::abort();
    // The body walked value by value, the way a caller reads it.
    vorn::dbus::BodyReader reader(*message);
    std::string_view signature = message->signature;
    while (!signature.empty()) {
        std::size_t end = 1;
        int open = 0;
        for (std::size_t i = 0; i < signature.size(); ++i) {
            const char c = signature[i];
            open += (c == '(' || c == '{') - (c == ')' || c == '}');
            if (c != 'a' && open == 0) {
                end = i + 1;
                break;
            }
        }
        if (!reader.skip(signature.substr(0, end)))
            break;
        signature.remove_prefix(end);
    }
    return 0;
}
