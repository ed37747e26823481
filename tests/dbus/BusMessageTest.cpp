// The D-Bus wire format: what is written reads back value for value, and a message that lies
// about its lengths, types or nesting fails with a reason instead of being read past its end.
#include "platform/dbus/BusMessage.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vorn::dbus {
namespace {

void put32(std::string& out, std::uint32_t value, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(value >> (8 * (bigEndian ? 3 - i : i))));
}

void padTo8(std::string& out)
{
    out.append((8 - out.size() % 8) % 8, '\0');
}

// A method return answering serial 7, with the given signature and body bytes as they stand.
std::string methodReturn(std::string_view signature, std::string_view body, bool bigEndian = false)
{
    std::string fields;
    fields += "\x05\x01u";
    fields.push_back('\0');
    put32(fields, 7, bigEndian);
    padTo8(fields);
    fields += "\x08\x01g";
    fields.push_back('\0');
    fields.push_back(static_cast<char>(signature.size()));
    fields += signature;
    fields.push_back('\0');
    std::string out;
    out.push_back(bigEndian ? 'B' : 'l');
    out.push_back(static_cast<char>(MessageType::methodReturn));
    out.push_back(0);  // flags
    out.push_back(1);  // protocol version
    put32(out, static_cast<std::uint32_t>(body.size()), bigEndian);
    put32(out, 1, bigEndian);
    put32(out, static_cast<std::uint32_t>(fields.size()), bigEndian);
    out += fields;
    padTo8(out);
    out += body;
    return out;
}

TEST(BusMessage, ACallReadsBackValueForValue)
{
    MethodCall call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems");
    call.body.string("plain");
    call.body.variantString("");
    call.body.stringDictionary({{"service", "ai.quintrel.vorn.vault"}, {"account", "session_token"}});
    call.body.objectPath("/org/freedesktop/secrets/session/s1");
    const std::string bytes = encodeMethodCall(call, 42);

    auto length = messageLength(std::string_view(bytes).substr(0, kFixedHeaderSize));
    ASSERT_TRUE(length) << length.error();
    EXPECT_EQ(*length, bytes.size());
    auto message = parseMessage(bytes);
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->type, MessageType::methodCall);
    EXPECT_EQ(message->signature, "sva{ss}o");

    BodyReader reader(*message);
    std::string text, type, key, value, path;
    ASSERT_TRUE(reader.string(text));
    EXPECT_EQ(text, "plain");
    ASSERT_TRUE(reader.signature(type) && reader.string(value));
    EXPECT_EQ(type, "s");
    EXPECT_EQ(value, "");
    std::size_t end = 0;
    ASSERT_TRUE(reader.array(8, end));
    std::vector<std::pair<std::string, std::string>> entries;
    while (!reader.atEnd(end)) {
        ASSERT_TRUE(reader.structure() && reader.string(key) && reader.string(value));
        entries.emplace_back(key, value);
    }
    EXPECT_EQ(
        entries,
        (std::vector<std::pair<std::string, std::string>> {{"service", "ai.quintrel.vorn.vault"}, {"account", "session_token"}}));
    ASSERT_TRUE(reader.string(path));
    EXPECT_EQ(path, "/org/freedesktop/secrets/session/s1");
    EXPECT_FALSE(reader.string(path)) << "nothing is read past the body";
}

TEST(BusMessage, AnswersInEitherByteOrderAreRead)
{
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        std::string body;
        put32(body, 2, bigEndian);  // an ay of two bytes
        body += "ok";
        auto message = parseMessage(methodReturn("ay", body, bigEndian));
        ASSERT_TRUE(message) << message.error();
        EXPECT_EQ(message->type, MessageType::methodReturn);
        EXPECT_EQ(message->replySerial, 7u);
        BodyReader reader(*message);
        std::string bytes;
        ASSERT_TRUE(reader.bytes(bytes));
        EXPECT_EQ(bytes, "ok");
    }
}

TEST(BusMessage, HostileMessagesFailWithAReason)
{
    const std::string good = methodReturn("s", std::string("\x02\0\0\0ok\0", 7));
    ASSERT_TRUE(parseMessage(good));
    auto patched = [&good](std::size_t at, std::string_view bytes) {
        std::string out = good;
        out.replace(at, bytes.size(), bytes);
        return out;
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"shorter than the fixed header", good.substr(0, 10)},
        {"not D-Bus at all", patched(0, "x")},
        {"another protocol version", patched(3, "\x02")},
        {"a body cut short", good.substr(0, good.size() - 1)},
        {"a body longer than any message may be", patched(4, "\xFF\xFF\xFF\x7F")},
        {"header fields said to run past the message", patched(12, "\xF0\x00\x00\x00")},
        {"a header field whose type is incomplete", patched(17, "\x01\x61")},  // "a"
        {"a header field whose type is not a type", patched(17, "\x01\x21")},  // "!"
        {"a message with bytes after its end", good + std::string(8, '\0')},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto message = parseMessage(each.bytes);
        ASSERT_FALSE(message);
        EXPECT_FALSE(message.error().empty());
    }
}

TEST(BusMessage, AHostileBodyStopsTheReaderAtItsEnd)
{
    struct Case {
        const char* name;
        std::string signature;
        std::string body;
    };
    std::string deepVariant;
    for (int i = 0; i < 100000; ++i)
        deepVariant += std::string("\x01v\0", 3);
    const Case cases[] = {
        {"a string without its NUL", "s", std::string("\x02\0\0\0okX", 7)},
        {"a string longer than the body", "s", std::string("\xFF\xFF\0\0ok\0", 7)},
        {"an array longer than the body", "ay", std::string("\x40\0\0\0ab", 6)},
        {"an array past the protocol's limit", "ay", std::string("\xFF\xFF\xFF\x7F", 4)},
        {"a variant whose type is two types", "v", std::string("\x02ss\0", 4)},
        {"variants nested without end", "v", deepVariant},
        {"an array whose elements overrun it", "as", std::string("\x05\0\0\0\x02\0\0\0ok\0", 11)},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto message = parseMessage(methodReturn(each.signature, each.body));
        ASSERT_TRUE(message) << message.error();
        BodyReader reader(*message);
        EXPECT_FALSE(reader.skip(message->signature));
    }
}

}  // namespace
}  // namespace vorn::dbus
