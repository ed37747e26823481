#include "apps/vorn-share/ChildReads.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace vorn {

namespace {

enum Slot : std::size_t { kState, kFiles, kImage, kText };

constexpr const char* kRead = "read";
constexpr const char* kNoDisplay = "no display";
constexpr const char* kTimedOut = "timed out";

// Why the keyring was out of reach, as the credentials' pipe carries it.
constexpr std::pair<KeyringUnavailable, const char*> kKeyringUnavailableNames[] = {
    {KeyringUnavailable::noBus, "no bus"},
    {KeyringUnavailable::noSecretService, "no Secret Service"},
    {KeyringUnavailable::noAnswer, "no answer"},
};

std::string encodeFiles(const std::vector<std::string>& files)
{
    std::string encoded;
    for (const auto& path : files)
        encoded.append(path).push_back('\0');
    return encoded;
}

std::vector<std::string> decodeFiles(const std::string& encoded)
{
    std::vector<std::string> files;
    for (std::size_t at = 0; at < encoded.size();) {
        std::size_t end = encoded.find('\0', at);
        if (end == std::string::npos)
            end = encoded.size();
        files.push_back(encoded.substr(at, end - at));
        at = end + 1;
    }
    return files;
}

std::string encodeImage(const ImageValue& image)
{
    std::int32_t dimensions[3] = {image.width, image.height, image.stride};
    std::string encoded(reinterpret_cast<const char*>(dimensions), sizeof dimensions);
    encoded.append(reinterpret_cast<const char*>(image.rgba.data()), image.rgba.size());
    return encoded;
}

std::optional<ImageValue> decodeImage(const std::string& encoded)
{
    std::int32_t dimensions[3];
    if (encoded.size() < sizeof dimensions)
        return std::nullopt;
    std::memcpy(dimensions, encoded.data(), sizeof dimensions);
    ImageValue image;
    image.width = dimensions[0];
    image.height = dimensions[1];
    image.stride = dimensions[2];
    image.rgba.assign(encoded.begin() + sizeof dimensions, encoded.end());
    return image;
}

}  // namespace

ClipboardRead ClipboardRead::of(bool displayOpen, ClipboardContents contents)
{
    if (!displayOpen)
        return {State::noDisplay, {}};
    const State state = contents.complete ? State::read : State::unreadable;
    return {state, std::move(contents)};
}

OptionalValues ClipboardRead::encode() const
{
    OptionalValues values(kSlots);
    if (state == State::noDisplay) {
        values[kState] = kNoDisplay;
        return values;
    }
    values[kState] = state == State::read ? kRead : kTimedOut;
    if (!contents.files.empty())
        values[kFiles] = encodeFiles(contents.files);
    if (contents.image)
        values[kImage] = encodeImage(*contents.image);
    values[kText] = contents.text;
    return values;
}

ClipboardRead ClipboardRead::decode(OptionalValues values)
{
    if (values[kState] == kNoDisplay)
        return {State::noDisplay, {}};
    if (values[kState] != kRead)
        return {};
    ClipboardRead read {State::read, {}};
    if (values[kFiles])
        read.contents.files = decodeFiles(*values[kFiles]);
    if (values[kImage])
        read.contents.image = decodeImage(*values[kImage]);
    read.contents.text = std::move(values[kText]);
    return read;
}

OptionalValues Credentials::encode() const
{
    std::optional<std::string> why;
    for (const auto& [reason, name] : kKeyringUnavailableNames) {
        if (keyringUnavailable == reason)
            why = name;
    }
    return {token, host, why};
}

std::optional<ChildRead> startCredentialsRead(std::chrono::milliseconds replyWait)
{
    return ChildRead::start([replyWait] {
        Credentials read;
        if (!limitAddressSpaceGrowth(kKeyringReadMemory)) {
            read.keyringUnavailable = KeyringUnavailable::noBus;
            return read.encode();
        }
        Keychain keychain(replyWait);
        read.token = keychain.value(kTokenAccount);
        if (read.token)
            read.host = keychain.value(kHostAccount);
        read.keyringUnavailable = keychain.unavailable();
        return read.encode();
    });
}

Credentials Credentials::decode(OptionalValues values)
{
    Credentials read {std::move(values[0]), std::move(values[1]), std::nullopt};
    for (const auto& [reason, name] : kKeyringUnavailableNames) {
        if (values[2] == name)
            read.keyringUnavailable = reason;
    }
    return read;
}

}  // namespace vorn
