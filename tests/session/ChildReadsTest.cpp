// What the share tool reads in child processes, through the encoding that carries it back.
#include "apps/vorn-share/ChildReads.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

using State = ClipboardRead::State;

ClipboardRead throughThePipe(const ClipboardRead& read)
{
    return ClipboardRead::decode(read.encode());
}

TEST(ChildReads, TheClipboardComesBackWhole)
{
    ClipboardContents contents;
    // Paths may hold anything but NUL, which separates them.
    contents.files = {"/tmp/a b.txt", "/tmp/line\nbreak", ""};
    contents.image = ImageValue {2, 1, 8, {1, 2, 3, 4, 0, 255, 0, 9}};
    contents.text = std::string("text with a \0 inside", 20);
    auto read = throughThePipe(ClipboardRead::of(true, contents));
    EXPECT_EQ(read.state, State::read);
    EXPECT_EQ(read.contents.files, (std::vector<std::string> {"/tmp/a b.txt", "/tmp/line\nbreak", ""}));
    ASSERT_TRUE(read.contents.image);
    EXPECT_EQ(read.contents.image->width, 2);
    EXPECT_EQ(read.contents.image->height, 1);
    EXPECT_EQ(read.contents.image->stride, 8);
    EXPECT_EQ(read.contents.image->rgba, contents.image->rgba);
    EXPECT_EQ(read.contents.text, contents.text);

    auto empty = throughThePipe(ClipboardRead::of(true, {}));
    EXPECT_EQ(empty.state, State::read);
    EXPECT_TRUE(empty.contents.empty());
}

TEST(ChildReads, NoDisplayATimeOutAndAFailedChildAreToldApart)
{
    EXPECT_EQ(throughThePipe(ClipboardRead::of(false, {})).state, State::noDisplay);
    // A read that ran out of time brings nothing, not the part it had.
    ClipboardContents partial;
    partial.text = "half";
    partial.complete = false;
    auto timedOut = throughThePipe(ClipboardRead::of(true, partial));
    EXPECT_EQ(timedOut.state, State::unreadable);
    EXPECT_TRUE(timedOut.contents.empty());
    // A child that failed leaves every value missing.
    EXPECT_EQ(ClipboardRead::decode(OptionalValues(ClipboardRead::kSlots)).state, State::unreadable);
    EXPECT_EQ(DesktopSettingsRead::decode(OptionalValues(DesktopSettingsRead::kSlots)).text, "");
    auto none = Credentials::decode(OptionalValues(Credentials::kSlots));
    EXPECT_FALSE(none.token);
    EXPECT_FALSE(none.host);
    EXPECT_FALSE(none.keyringUnavailable);
}

TEST(ChildReads, CredentialsKeepWhichOneIsMissingAndWhyTheKeyringWasOutOfReach)
{
    using enum KeyringUnavailable;
    for (const Credentials& credentials :
         {Credentials {"token", "https://vorn.example", std::nullopt}, Credentials {"token", std::nullopt, std::nullopt},
          Credentials {std::nullopt, std::nullopt, std::nullopt}, Credentials {"", "", std::nullopt},
          Credentials {std::nullopt, std::nullopt, noBus}, Credentials {std::nullopt, std::nullopt, noSecretService},
          Credentials {std::nullopt, std::nullopt, noAnswer}}) {
        auto read = Credentials::decode(credentials.encode());
        EXPECT_EQ(read.token, credentials.token);
        EXPECT_EQ(read.host, credentials.host);
        EXPECT_EQ(read.keyringUnavailable, credentials.keyringUnavailable);
    }
}

}  // namespace
}  // namespace vorn
