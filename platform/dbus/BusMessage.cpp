/*
 * Turns method calls into D-Bus bytes and received bytes back into checked messages. BodyWriter
 * grows the argument bytes and their signature in step; encodeMethodCall() puts a header in front,
 * padded to 8 bytes so that alignment counted from the body's start still holds. On the way in,
 * messageLength() tells from 16 bytes how many to collect, and parseMessage() demands exactly that
 * many and walks the header fields with a BodyReader. A BodyReader keeps one offset and a failure
 * flag that sticks, so a run of reads can be judged by its last result.
 */
#include "platform/dbus/BusMessage.h"

#include <cstring>

namespace vorn::dbus {

namespace {

// Containers nest at most 32 arrays and 32 structs deep.
constexpr int kMaxNesting = 64;
// The longest array the protocol allows.
constexpr std::uint32_t kMaxArrayLength = 64 * 1024 * 1024;

enum HeaderField : std::uint8_t {
    kPathField = 1,
    kInterfaceField = 2,
    kMemberField = 3,
    kErrorNameField = 4,
    kReplySerialField = 5,
    kDestinationField = 6,
    kSignatureField = 8,
};

// The first character alone decides: a struct aligns to 8 whatever it holds, while strings and
// arrays align to 4 for the length in front of them. The codes y, g and v fall to the default of
// 1.
std::size_t alignmentOf(char code)
{
    switch (code) {
    case 'n':
    case 'q':
        return 2;
    case 'b':
    case 'i':
    case 'u':
    case 'h':
    case 's':
    case 'o':
    case 'a':
        return 4;
    case 'x':
    case 't':
    case 'd':
    case '(':
    case '{':
        return 8;
    default:
        return 1;
    }
}

bool isBasic(char code)
{
    // strchr() also finds the terminating NUL, so without the second test a NUL byte in a received
    // signature would count as a basic type.
    return std::strchr("ynqbiuxtdhsog", code) != nullptr && code != '\0';
}

// How many characters of `type` its first single complete type takes; 0 when it has none.
std::size_t completeTypeLength(std::string_view type, int depth = 0)
{
    if (type.empty() || depth > kMaxNesting)
        return 0;
    char code = type.front();
    if (isBasic(code) || code == 'v')
        return 1;
    if (code == 'a') {
        // For "a{sv}x" the entry takes 4 characters and the array 5; the trailing x is left to the
        // caller.
        std::size_t element = completeTypeLength(type.substr(1), depth + 1);
        return element ? element + 1 : 0;
    }
    if (code != '(' && code != '{')
        return 0;
    const char close = code == '(' ? ')' : '}';
    std::size_t at = 1;
    int members = 0;
    while (at < type.size() && type[at] != close) {
        // A dict entry's key must be a basic type; its value may be of any type.
        if (code == '{' && members == 0 && !isBasic(type[at]))
            return 0;
        std::size_t member = completeTypeLength(type.substr(at), depth + 1);
        if (!member)
            return 0;
        at += member;
        ++members;
    }
    // Reaching the end means the closing bracket is absent. An empty struct is refused too, which
    // also means that an array element takes up at least one byte.
    if (at >= type.size() || members == 0 || (code == '{' && members != 2))
        return 0;
    return at + 1;
}

void pad(std::string& out, std::size_t to)
{
    // The outer modulo turns a full step into none: with `to` at 4, size 5 gains 3 bytes and size
    // 8 gains 0. Alignment counts from the start of `out`, so `out` must begin where the message
    // or body begins.
    out.append((to - out.size() % to) % to, '\0');
}

void putU32(std::string& out, std::uint32_t value)
{
    pad(out, 4);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Overwrites four bytes already in `out`, for lengths known only once the content behind them is
// written.
void patchU32(std::string& out, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void putString(std::string& out, std::string_view text)
{
    putU32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
    out.push_back('\0');
}

// The length is a single byte, so it needs no padding, and a signature may hold at most 255
// characters.
void putSignature(std::string& out, std::string_view signature)
{
    out.push_back(static_cast<char>(signature.size()));
    out.append(signature);
    out.push_back('\0');
}

// Assembles the value from its least significant byte up, which sits at index 3 in big-endian
// data. The caller must have checked that four bytes are there.
std::uint32_t readU32(std::string_view bytes, std::size_t at, bool bigEndian)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        auto byte = static_cast<std::uint8_t>(bytes[at + (bigEndian ? 3 - i : i)]);
        value |= static_cast<std::uint32_t>(byte) << (8 * i);
    }
    return value;
}

std::uint64_t alignedTo8(std::uint64_t size)
{
    return (size + 7) & ~std::uint64_t {7};
}

}  // namespace

void BodyWriter::string(std::string_view text)
{
    putString(bytes_, text);
    signature_ += 's';
}

void BodyWriter::objectPath(std::string_view path)
{
    putString(bytes_, path);
    signature_ += 'o';
}

// The body's signature gains only v; the inner type s travels in the bytes, ahead of the string.
void BodyWriter::variantString(std::string_view text)
{
    putSignature(bytes_, "s");
    putString(bytes_, text);
    signature_ += 'v';
}

void BodyWriter::stringDictionary(const std::vector<std::pair<std::string, std::string>>& entries)
{
    putU32(bytes_, 0);
    // Taken after the write, because putU32() may pad before it places the length.
    const std::size_t lengthAt = bytes_.size() - 4;
    // This padding is due even when there are no entries, and the array length does not count it,
    // so `start` is taken behind it.
    pad(bytes_, 8);
    const std::size_t start = bytes_.size();
    for (const auto& [key, value] : entries) {
        pad(bytes_, 8);
        putString(bytes_, key);
        putString(bytes_, value);
    }
    patchU32(bytes_, lengthAt, static_cast<std::uint32_t>(bytes_.size() - start));
    signature_ += "a{ss}";
}

std::string encodeMethodCall(const MethodCall& call, std::uint32_t serial)
{
    std::string out;
    out.push_back('l');
    out.push_back(static_cast<char>(MessageType::methodCall));
    out.push_back(call.noReply ? 1 : 0);
    out.push_back(1);  // protocol version
    putU32(out, static_cast<std::uint32_t>(call.body.bytes().size()));
    putU32(out, serial);
    putU32(out, 0);  // the header fields' length, known once they are written
    const std::size_t fieldsStart = out.size();
    // Each header field is a struct of a code and a variant, so it starts on a multiple of 8.
    auto field = [&out](HeaderField code, char type, std::string_view value) {
        pad(out, 8);
        out.push_back(static_cast<char>(code));
        putSignature(out, std::string_view(&type, 1));
        if (type == 'g')
            putSignature(out, value);
        else
            putString(out, value);
    };
    field(kPathField, 'o', call.path);
    field(kInterfaceField, 's', call.interface);
    field(kMemberField, 's', call.member);
    field(kDestinationField, 's', call.destination);
    if (!call.body.signature().empty())
        field(kSignatureField, 'g', call.body.signature());
    // The length stops at the last field's end. The padding that follows is left out, and
    // messageLength() adds it back by rounding up.
    patchU32(out, fieldsStart - 4, static_cast<std::uint32_t>(out.size() - fieldsStart));
    pad(out, 8);
    out += call.body.bytes();
    return out;
}

Result<std::size_t> messageLength(std::string_view fixedHeader)
{
    if (fixedHeader.size() < kFixedHeaderSize)
        return Failure("a message shorter than its header");
    const char order = fixedHeader[0];
    if (order != 'l' && order != 'B')
        return Failure("not a D-Bus message");
    if (fixedHeader[3] != 1)
        return Failure("a D-Bus protocol version other than 1");
    const bool bigEndian = order == 'B';
    // Summed in 64 bits, since lengths near 2^32 would wrap in 32 and slip under the limit. With
    // 45 bytes of fields and 10 of body, 16 + 45 = 61 is rounded up to 64, and the message is 74
    // bytes long.
    const std::uint64_t length
        = alignedTo8(kFixedHeaderSize + std::uint64_t {readU32(fixedHeader, 12, bigEndian)}) + readU32(fixedHeader, 4, bigEndian);
    if (length > kMaxMessageSize)
        return Failure("a D-Bus message larger than " + std::to_string(kMaxMessageSize) + " bytes");
    return static_cast<std::size_t>(length);
}

Result<BusMessage> parseMessage(std::string_view bytes)
{
    auto length = messageLength(bytes);
    if (!length)
        return Failure(length.error());
    if (*length != bytes.size())
        return Failure("a D-Bus message whose length is not the one its header says");
    BusMessage message;
    message.bigEndian = bytes[0] == 'B';
    message.type = static_cast<MessageType>(bytes[1]);
    const std::size_t fieldsEnd = kFixedHeaderSize + readU32(bytes, 12, message.bigEndian);
    // The reader sees the message from its first byte and starts at 16, so padding is counted as
    // the sender counted it. Its view ends with the fields, so no field can reach into the body.
    BodyReader header(bytes.substr(0, fieldsEnd), message.bigEndian, kFixedHeaderSize);
    while (!header.atEnd(fieldsEnd)) {
        std::uint8_t code = 0;
        std::string type;
        if (!header.structure() || !header.byte(code) || !header.signature(type))
            return Failure("a malformed D-Bus message header");
        bool read = false;
        // A known code with an unexpected type is skipped like an unknown one and leaves the
        // default in place.
        if (code == kReplySerialField && type == "u")
            read = header.u32(message.replySerial);
        else if (code == kErrorNameField && type == "s")
            read = header.string(message.errorName);
        else if (code == kSignatureField && type == "g")
            read = header.signature(message.signature);
        else
            read = header.skip(type);
        if (!read)
            return Failure("a malformed D-Bus message header");
    }
    // The length check above guarantees that the padded end of the fields lies within `bytes`.
    message.body = bytes.substr(alignedTo8(fieldsEnd));
    return message;
}

// at_ never passes data_.size(), so the subtraction here and in the other reads cannot wrap. The
// comma expression sets the flag and yields false.
bool BodyReader::align(std::size_t to)
{
    const std::size_t padding = (to - at_ % to) % to;
    if (failed_ || data_.size() - at_ < padding)
        return failed_ = true, false;
    at_ += padding;
    return true;
}

bool BodyReader::byte(std::uint8_t& into)
{
    if (failed_ || at_ >= data_.size())
        return failed_ = true, false;
    into = static_cast<std::uint8_t>(data_[at_++]);
    return true;
}

bool BodyReader::u32(std::uint32_t& into)
{
    if (!align(4) || data_.size() - at_ < 4)
        return failed_ = true, false;
    into = readU32(data_, at_, bigEndian_);
    at_ += 4;
    return true;
}

bool BodyReader::string(std::string& into)
{
    std::uint32_t length = 0;
    // The test is <= because the NUL needs a byte as well: a length of 3 takes 4.
    if (!u32(length) || data_.size() - at_ <= length || data_[at_ + length] != '\0')
        return failed_ = true, false;
    into.assign(data_.substr(at_, length));
    at_ += std::size_t {length} + 1;
    return true;
}

bool BodyReader::signature(std::string& into)
{
    if (failed_ || at_ >= data_.size())
        return failed_ = true, false;
    const auto length = static_cast<std::uint8_t>(data_[at_]);
    if (data_.size() - at_ - 1 <= length || data_[at_ + 1 + length] != '\0')
        return failed_ = true, false;
    into.assign(data_.substr(at_ + 1, length));
    at_ += std::size_t {length} + 2;
    return true;
}

bool BodyReader::structure()
{
    return align(8);
}

bool BodyReader::array(std::size_t elementAlignment, std::size_t& end)
{
    std::uint32_t length = 0;
    // The padding up to the first element comes before the length is compared, because the length
    // does not include it.
    if (!u32(length) || length > kMaxArrayLength || !align(elementAlignment) || data_.size() - at_ < length)
        return failed_ = true, false;
    end = at_ + length;
    return true;
}

bool BodyReader::bytes(std::string& into)
{
    std::size_t end = 0;
    if (!array(1, end))
        return false;
    into.assign(data_.substr(at_, end - at_));
    at_ = end;
    return true;
}

bool BodyReader::skip(std::string_view type)
{
    // "ss" fails here, being two types. An empty type passes, as 0 equals 0, and fails in
    // skipType().
    if (completeTypeLength(type) != type.size())
        return failed_ = true, false;
    return skipType(type, 0);
}

// Steps over the value of the complete type that `type` starts with, and over that type.
bool BodyReader::skipType(std::string_view& type, int depth)
{
    if (failed_ || depth > kMaxNesting)
        return failed_ = true, false;
    const std::size_t length = completeTypeLength(type);
    if (length == 0)
        return failed_ = true, false;
    const std::string_view own = type.substr(0, length);
    // Advancing the caller's view is what ends the member loop of a struct below; `own` still
    // views the same characters.
    type.remove_prefix(length);
    std::string text;
    switch (own.front()) {
    case 's':
    case 'o':
        return string(text);
    case 'g':
        return signature(text);
    case 'v': {
        if (!signature(text))
            return false;
        if (completeTypeLength(text) != text.size())
            return failed_ = true, false;
        std::string_view inner = text;
        // A variant brings its own signature, so variants inside variants can nest deeper than any
        // one signature shows. Passing the depth on bounds the recursion.
        return skipType(inner, depth + 1);
    }
    case 'a': {
        const std::string_view element = own.substr(1);
        std::size_t end = 0;
        if (!array(alignmentOf(element.front()), end))
            return false;
        while (at_ < end) {
            std::string_view each = element;
            if (!skipType(each, depth + 1))
                return false;
        }
        // An element that runs past the array's stated end leaves at_ beyond `end`, and the array
        // is refused.
        return at_ == end || (failed_ = true, false);
    }
    case '(':
    case '{': {
        if (!align(8))
            return false;
        std::string_view members = own.substr(1, own.size() - 2);
        while (!members.empty()) {
            if (!skipType(members, depth + 1))
                return false;
        }
        return true;
    }
    default: {
        // A fixed-size value, as large as it is aligned.
        const std::size_t size = alignmentOf(own.front());
        if (!align(size) || data_.size() - at_ < size)
            return failed_ = true, false;
        at_ += size;
        return true;
    }
    }
}

}  // namespace vorn::dbus
