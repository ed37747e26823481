#pragma once

// What the share tool reads in child processes before it confines itself, each with the
// encoding that carries it back through the pipe (see readInChild).

#include "platform/clipboard/ClipboardContents.h"
#include "platform/confine/ReadInChild.h"
#include "platform/keychain/Keychain.h"

#include <chrono>
#include <cstddef>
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

// The accounts the credentials are stored under.
inline constexpr const char* kTokenAccount = "session_token";
inline constexpr const char* kHostAccount = "api_host";

// How much the keyring's child may grow once it has started: far more than the Secret
// Service's answers take, far less than the 128 MiB a message that sd-bus takes in. A bus
// that sends more, or says it will, fails the read as a bus out of use.
inline constexpr std::size_t kKeyringReadMemory = 32 * 1024 * 1024;

// Reads the credentials in a child process, so that the confined process never holds the
// connection to the session bus. The child waits for each of the keyring's answers at most
// `replyWait`, and its memory may grow by kKeyringReadMemory at most. Nothing when no child
// could be made.
std::optional<ChildRead> startCredentialsRead(std::chrono::milliseconds replyWait = kKeychainReplyWait);

// The user's desktop settings as the toolkit hands them over; empty when the child failed.
struct DesktopSettingsRead {
    std::string text;

    static constexpr std::size_t kSlots = 1;
    OptionalValues encode() const { return {text}; }
    static DesktopSettingsRead decode(OptionalValues values) { return {std::move(values[0]).value_or("")}; }
};

}  // namespace vorn
