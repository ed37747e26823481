#pragma once

// What the share tool reads in child processes before it confines itself, each with the
// encoding that carries it back through the pipe (see readInChild).

#include "platform/clipboard/ClipboardContents.h"
#include "platform/confine/ReadInChild.h"
#include "platform/keychain/Keychain.h"

#include <optional>
#include <string>

namespace vorn {

// The clipboard as the child read it.
struct ClipboardRead {
    enum class State { read, noDisplay, unreadable };
    State state = State::unreadable;
    ClipboardContents contents;

    // What the child makes of its read: a clipboard that did not answer in time is unreadable.
    static ClipboardRead of(bool displayOpen, ClipboardContents contents);

    // How the read went ("read", "no display", "timed out"), the file paths (NUL-separated),
    // the image (width, height and stride as native 32-bit integers, then its pixels), the
    // text. A child that failed, or a read that timed out, is unreadable and brings nothing.
    static constexpr std::size_t kSlots = 4;
    OptionalValues encode() const;
    static ClipboardRead decode(OptionalValues values);
};

// Both credentials, read the way the sender reads them: the address only when there is a
// token; and when the keyring could not be asked, why. Missing, all three, when the child
// failed.
struct Credentials {
    std::optional<std::string> token;
    std::optional<std::string> host;
    std::optional<KeyringUnavailable> keyringUnavailable;

    // The token, the address, why the keyring was out of reach ("no bus", "no Secret
    // Service", "no answer").
    static constexpr std::size_t kSlots = 3;
    OptionalValues encode() const;
    static Credentials decode(OptionalValues values);
};

// The user's desktop settings as the toolkit hands them over; empty when the child failed.
struct DesktopSettingsRead {
    std::string text;

    static constexpr std::size_t kSlots = 1;
    OptionalValues encode() const { return {text}; }
    static DesktopSettingsRead decode(OptionalValues values) { return {std::move(values[0]).value_or("")}; }
};

}  // namespace vorn
