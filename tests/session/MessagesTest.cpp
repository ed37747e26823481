// Runs with LANGUAGE=de (see CMakeLists.txt): the lookup follows the locale, falls back
// to English and fills placeholders literally.
#include "share/core/Messages.h"
#include "platform/i18n/NumberText.h"
#include "share/session/StatusLineProgress.h"

#include <gtest/gtest.h>

#include <set>

namespace vorn {
namespace {

const char* const kKeys[] = {
    "share.sending",
    "share.sending_progress",
    "share.signed_out",
    "share.nothing_to_share",
    "common.ok",
    "share.unsupported",
    "share.file_too_large",
    "share.file_message",
    "share.session_expired",
    "share.rejected",
    "share.network_error",
    "share.file_unreadable",
    "share.sent",
    "share.file_still_reading",
    "share.image_too_large",
    "share.audio_too_large",
    "share.meeting_sent",
    "share.clipboard_empty",
    "share.clipboard_unreadable",
    "share.file_changed",
    "share.file_not_fixed_size",
    "share.bad_answer",
    "share.keyring_unavailable",
    "share.address_not_allowed",
};

TEST(MessagesTest, EveryKeyHasItsOwnEnglishText)
{
    std::set<std::string> texts;
    for (const char* key : kKeys) {
        std::string text(englishText(key));
        EXPECT_NE(text, key);
        EXPECT_FALSE(text.empty()) << key;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(kKeys)) << "two keys share a text";
    for (const char* key : {"share.file_message", "share.rejected", "share.sending_progress"})
        EXPECT_NE(englishText(key).find("%s"), std::string_view::npos) << key;
}

TEST(MessagesTest, LookupFollowsTheLocaleAndNeverShowsAKey)
{
    EXPECT_EQ(localizedString("share.sent"), "An Vorn gesendet.");
    EXPECT_EQ(localizedString("share.sending"), "Wird geteilt …");
    for (const char* key : kKeys)
        EXPECT_NE(localizedString(key), key);
    EXPECT_EQ(localizedString("share.no_such_key"), "share.no_such_key");
}

TEST(MessagesTest, PlaceholdersAreFilledWithTheArgumentTakenLiterally)
{
    EXPECT_EQ(localizedFormat("share.file_message", "Bericht.pdf"), "Datei geteilt: Bericht.pdf");
    EXPECT_EQ(localizedFormat("share.file_message", "100%s {} %d %n.txt"), "Datei geteilt: 100%s {} %d %n.txt");
    EXPECT_EQ(localizedFormat("share.rejected", "418"), "Vorn hat das Teilen abgelehnt (Fehler 418).");
    EXPECT_EQ(localizedFormat("share.sent", "ignored"), "An Vorn gesendet.");
}

// The status line during a long upload: German words, and the percentage as the locale for
// numbers writes it, which need not be the language's.
TEST(MessagesTest, SendingProgressFollowsTheLanguageAndTheNumberLocale)
{
    const std::string nbsp = "\u00a0";
    struct Case {
        const char* numberLocale;
        std::string text;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "Wird geteilt … 42" + nbsp + "%"},
        {"de_CH.UTF-8", "Wird geteilt … 42%"},
        {"tr_TR.UTF-8@latin", "Wird geteilt … %42"},
        {"en_US.UTF-8", "Wird geteilt … 42%"},
        {"C", "Wird geteilt … 42%"},
        {"POSIX", "Wird geteilt … 42%"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(sendingProgressText(42, NumberText(each.numberLocale)), each.text) << each.numberLocale;
}

}  // namespace
}  // namespace vorn
