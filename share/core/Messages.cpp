#include "share/core/Messages.h"

#include "platform/i18n/Catalog.h"

#include <array>
#include <utility>

namespace vorn {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 33> kEnglish {{
    {"share.sending", "Sharing…"},
    {"share.sending_progress", "Sharing… %s"},
    {"share.signed_out", "Sign in to Vorn first, then share again."},
    {"share.nothing_to_share", "There is nothing here that can be shared."},
    {"common.ok", "OK"},
    {"share.unsupported", "Vorn can't share this kind of item."},
    {"share.file_too_large", "This file is too large to share (the limit is 50 MB)."},
    {"share.file_message", "Shared a file: %s"},
    {"share.session_expired", "Your Vorn session has expired. Sign in again, then share."},
    {"share.rejected", "Vorn didn't accept this share (error %s)."},
    {"share.network_error", "Couldn't reach Vorn. Check your connection and try again."},
    {"share.file_unreadable", "This file couldn't be read."},
    {"share.sent", "Sent to Vorn."},
    {"share.file_still_reading", "Sent. Vorn is still reading the file."},
    {"share.image_too_large", "This image is too large to share (the limit is 8 MB)."},
    {"share.audio_too_large", "This recording is too large to share (the limit is 240 MB)."},
    {"share.meeting_sent", "Recording sent to Vorn."},
    {"share.clipboard_empty", "The clipboard is empty."},
    {"share.clipboard_unreadable", "The clipboard couldn't be read."},
    // What was sent is not what the user shared, or the service's answer can't be used.
    {"share.file_changed", "The file changed while it was being sent. Nothing was shared."},
    {"share.file_not_fixed_size", "This is not a file of fixed size, so it can't be shared."},
    {"share.bad_answer", "Vorn's answer couldn't be used. Check in Vorn whether the file arrived."},
    // Credentials that can't be read or used, where signing in again would not help.
    {"share.keyring_unavailable",
     "Vorn can't reach your keyring (the Secret Service). Check that it is running, then share again."},
    {"share.address_not_allowed", "The stored Vorn address isn't allowed: it must use https, or point to this computer."},
    // Stopping a share, and a share of several items.
    {"share.cancel", "Cancel"},
    {"share.cancelled", "Not sent: cancelled"},
    {"share.some_not_sent", "Not everything was sent."},
    {"share.item_waiting", "Waiting"},
    // What an item without a file name is called in the sheet.
    {"share.item_text", "Text"},
    {"share.item_link", "Link"},
    {"share.item_image", "Image"},
    // Under the progress bar: sent and total size, then the time left ("10.5 MiB of 25.0 MiB, 0:12 left").
    {"share.progress_sizes", "%s of %s"},
    {"share.progress_detail", "%s of %s, %s left"},
}};

const Catalog& catalog()
{
    static const Catalog instance("vorn-share");
    return instance;
}

}  // namespace

std::string_view englishText(std::string_view key)
{
    for (const auto& [k, text] : kEnglish) {
        if (k == key)
            return text;
    }
    return key;
}

std::string localizedString(std::string_view key)
{
    std::string ownedKey(key);
    if (auto translated = catalog().translation(ownedKey.c_str()))
        return *translated;
    return std::string(englishText(key));
}

std::string localizedFormat(std::string_view key, std::string_view argument)
{
    return fillPlaceholder(localizedString(key), argument);
}

std::string localizedFormat(std::string_view key, std::initializer_list<std::string_view> arguments)
{
    return fillPlaceholders(localizedString(key), arguments);
}

std::string commandText(const char* english)
{
    return catalog().text(english);
}

std::string commandText(const char* english, std::string_view argument)
{
    return fillPlaceholder(catalog().text(english), argument);
}

}  // namespace vorn
