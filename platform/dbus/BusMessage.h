#pragma once

// The D-Bus wire format, as much of it as a client that calls methods needs. Calls are written
// little-endian; a message read back may come in either byte order, and nothing is taken from
// it before its lengths, its header and the value asked for have been checked against the
// bytes that are really there.
//
//     MethodCall call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
//                     "OpenSession");
//     call.body.string("plain");
//     call.body.variantString("");
//     std::string bytes = encodeMethodCall(call, serial);

#include "platform/base/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::dbus {

// The largest message read: far above any answer a client of ours waits for, far below the
// 128 MiB the protocol allows.
inline constexpr std::size_t kMaxMessageSize = 8 * 1024 * 1024;
// The fixed part every message starts with; it tells the whole message's length.
inline constexpr std::size_t kFixedHeaderSize = 16;

enum class MessageType : std::uint8_t { methodCall = 1, methodReturn = 2, error = 3, signal = 4 };

// A call's arguments, value after value; the signature is written as they are added.
class BodyWriter {
public:
    void string(std::string_view text);
    void objectPath(std::string_view path);
    // A variant holding a string.
    void variantString(std::string_view text);
    // An a{ss}, in the order given.
    void stringDictionary(const std::vector<std::pair<std::string, std::string>>& entries);

    const std::string& bytes() const { return bytes_; }
    const std::string& signature() const { return signature_; }

private:
    std::string bytes_;
    std::string signature_;
};

struct MethodCall {
    MethodCall(std::string destination_, std::string path_, std::string interface_, std::string member_)
        : destination(std::move(destination_))
        , path(std::move(path_))
        , interface(std::move(interface_))
        , member(std::move(member_))
    {
    }

    std::string destination;
    std::string path;
    std::string interface;
    std::string member;
    BodyWriter body;
    // The callee sends no answer, and none is waited for.
    bool noReply = false;
};

std::string encodeMethodCall(const MethodCall& call, std::uint32_t serial);

struct BusMessage {
    MessageType type = MessageType::signal;
    bool bigEndian = false;
    std::uint32_t replySerial = 0;  // 0: not an answer
    std::string signature;
    std::string errorName;
    std::string body;
};

// The whole length of the message whose first kFixedHeaderSize bytes are given; a failure when
// they can't start a message, or it would be longer than kMaxMessageSize.
Result<std::size_t> messageLength(std::string_view fixedHeader);
// The message in `bytes`, which must be exactly one whole message.
Result<BusMessage> parseMessage(std::string_view bytes);

// Reads a body's values in order. The caller checks the message's signature first; each read
// then checks only that its value is really there, and a failed read leaves the reader failed.
class BodyReader {
public:
    explicit BodyReader(const BusMessage& message)
        : data_(message.body)
        , bigEndian_(message.bigEndian)
    {
    }

    bool string(std::string& into);  // also an object path
    bool signature(std::string& into);
    bool bytes(std::string& into);  // an ay
    bool structure();  // the start of a struct or dict entry
    // The start of an array whose elements align to `elementAlignment`; `end` is where the
    // elements end, for atEnd().
    bool array(std::size_t elementAlignment, std::size_t& end);
    bool atEnd(std::size_t arrayEnd) const { return at_ >= arrayEnd; }
    // Steps over one value of the single complete type `type` (a variant's content, say).
    bool skip(std::string_view type);

private:
    friend Result<BusMessage> parseMessage(std::string_view bytes);
    BodyReader(std::string_view data, bool bigEndian, std::size_t at)
        : data_(data)
        , bigEndian_(bigEndian)
        , at_(at)
    {
    }
    bool align(std::size_t to);
    bool byte(std::uint8_t& into);
    bool u32(std::uint32_t& into);
    bool skipType(std::string_view& type, int depth);

    std::string_view data_;
    bool bigEndian_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

}  // namespace vorn::dbus
