#include "share/session/ShareSender.h"
#include "tests/client/OutcomePrinting.h"
#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

namespace vorn {
namespace {

using test::LoopbackServer;
using test::ReceivedRequest;
using test::ScriptedReply;

// A provider that offers `types` and delivers for each the given result; every load it
// serves is written down in `log`, in order.
struct LoadLog {
    std::mutex mutex;
    std::vector<std::string> loads;
};

std::shared_ptr<ItemProvider> provider(std::map<std::string, LoadResult> results, std::shared_ptr<LoadLog> log = {})
{
    std::vector<std::string> types;
    for (const auto& entry : results)
        types.push_back(entry.first);
    return std::make_shared<ItemProvider>(types, [results, log](const std::string& type) {
        if (log) {
            std::lock_guard lock(log->mutex);
            log->loads.push_back(type);
        }
        return results.at(type);
    });
}

LoadResult failure()
{
    return LoadResult::failure("cannot load");
}

ExtensionItem item(std::vector<std::shared_ptr<ItemProvider>> attachments)
{
    return ExtensionItem {std::move(attachments)};
}

class ShareDispatch : public testing::Test {
protected:
    ShareOutcome share(const std::vector<ExtensionItem>& items)
    {
        ShareSender sender(*Url::parse(server.url("/api")), "tok", {});
        return sender.share(items);
    }

    // The chat messages that reached the service, in order.
    std::vector<std::string> chatMessages() const
    {
        std::vector<std::string> messages;
        for (const auto& request : server.requests()) {
            EXPECT_EQ(request.target, "/api/chat");
            messages.push_back(nlohmann::json::parse(request.body).at("message"));
        }
        return messages;
    }

    int status = 200;
    LoopbackServer server {[this](const ReceivedRequest&) {
        return ScriptedReply::status(status);
    }};
};

const ShareOutcome kSent = ShareOutcome::succeeded("Sent to Vorn.");

TEST_F(ShareDispatch, NothingToSendIsUnsupported)
{
    auto unsupported = ShareOutcome::failed("Vorn can't share this kind of item.");
    struct Case {
        const char* name;
        std::vector<ExtensionItem> items;
    };
    const Case cases[] = {
        {"no items", {}},
        {"items without attachments", {ExtensionItem {std::nullopt}, item({})}},
        {"every load fails",
         {item({provider({{"public.audio", failure()},
                          {"public.image", failure()},
                          {"public.file-url", failure()},
                          {"public.data", failure()},
                          {"public.url", failure()},
                          {"public.plain-text", failure()}})})}},
        {"a link that is a file URL", {item({provider({{"public.url", LoadResult::of(Url::fromFilePath("/etc/hosts"))}})})}},
        {"items of the wrong form",
         {item({provider({{"public.url", LoadResult::of(TextItem {"https://vorn.example"})},
                          {"public.plain-text", LoadResult::of(DataItem {"bytes"})}})})}},
        {"a load with both an item and an error", {item({provider({{"public.plain-text", {TextItem {"x"}, "failed"}}})})}},
        {"a provider of another kind", {item({provider({{"com.example.custom", LoadResult::of(TextItem {"x"})}})})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(share(c.items), unsupported);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ShareDispatch, SendsALinkAsAnInvitationToLook)
{
    auto link = *Url::parse("https://example.org/a%20b?q=1&r=%C3%A9#frag");

    EXPECT_EQ(share({item({makeWebLinkProvider(link)})}), kSent);
    EXPECT_EQ(chatMessages(), (std::vector<std::string> {"Take a look at this: https://example.org/a%20b?q=1&r=%C3%A9#frag"}));
}

TEST_F(ShareDispatch, SendsTextUnchanged)
{
    for (const std::string text : {"   ", " padded \n", "Grüße 👋"}) {
        EXPECT_EQ(share({item({makeTextProvider(text)})}), kSent);
    }
    EXPECT_EQ(chatMessages(), (std::vector<std::string> {"   ", " padded \n", "Grüße 👋"}));
}

// A text without a single character is no message: nothing is sent, and the share fails.
TEST_F(ShareDispatch, EmptyTextIsNothingToShare)
{
    EXPECT_EQ(share({item({makeTextProvider("")})}), ShareOutcome::failed("There is nothing here that can be shared."));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ShareDispatch, PassesOverWhatCannotBeLoadedToTheNextKind)
{
    struct Case {
        const char* name;
        std::vector<ExtensionItem> items;
        std::string sent;
    };
    const Case cases[] = {
        {"recording and image that fail to load, then text",
         {item({provider({{"public.audio", failure()},
                          {"public.image", failure()},
                          {"public.plain-text", LoadResult::of(TextItem {"from the same attachment"})}})})},
         "from the same attachment"},
        {"file URL behind public.url, then text",
         {item({provider({{"public.url", LoadResult::of(Url::fromFilePath("/tmp/a.txt"))},
                          {"public.plain-text", LoadResult::of(TextItem {"the text instead"})}})})},
         "the text instead"},
        {"link that fails to load, then text",
         {item({provider({{"public.url", failure()}, {"public.plain-text", LoadResult::of(TextItem {"t"})}})})},
         "t"},
        {"link before text on one attachment",
         {item({provider({{"public.url", LoadResult::of(*Url::parse("https://vorn.example/x"))},
                          {"public.plain-text", LoadResult::of(TextItem {"t"})}})})},
         "Take a look at this: https://vorn.example/x"},
        {"unsendable attachment, then the next one",
         {item({provider({{"public.plain-text", failure()}}), makeTextProvider("second attachment")})},
         "second attachment"},
        {"empty item, then the next item",
         {item({}), item({provider({{"public.url", failure()}})}), item({makeTextProvider("third item")})},
         "third item"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(share(c.items), kSent);
    }
    std::vector<std::string> expected;
    for (const auto& c : cases)
        expected.push_back(c.sent);
    EXPECT_EQ(chatMessages(), expected);
}

TEST_F(ShareDispatch, SendsOnlyTheFirstSendableAttachment)
{
    auto items = std::vector<ExtensionItem> {
        item({makeTextProvider("first"), makeTextProvider("second")}),
        item({makeWebLinkProvider(*Url::parse("https://vorn.example/third"))}),
    };

    EXPECT_EQ(share(items), kSent);
    EXPECT_EQ(chatMessages(), (std::vector<std::string> {"first"}));
}

TEST_F(ShareDispatch, AFailedSendEndsTheShare)
{
    status = 500;

    auto outcome = share({item({makeTextProvider("refused"), makeTextProvider("never tried")})});

    EXPECT_EQ(outcome, ShareOutcome::failed("Vorn didn't accept this share (error 500)."));
    EXPECT_EQ(chatMessages(), (std::vector<std::string> {"refused"}));
}

TEST_F(ShareDispatch, TriesTheKindsInOrder)
{
    // Whatever the recording, image and file steps load, they load it before the link and
    // the text, and in that order.
    const std::vector<std::string> order {"public.audio", "public.image", "public.file-url",
                                          "public.data",  "public.url",   "public.plain-text"};
    auto log = std::make_shared<LoadLog>();
    std::map<std::string, LoadResult> results;
    for (const auto& type : order)
        results.emplace(type, failure());

    EXPECT_EQ(share({item({provider(results, log)})}), ShareOutcome::failed("Vorn can't share this kind of item."));

    auto rank = [&](const std::string& type) {
        return std::find(order.begin(), order.end(), type) - order.begin();
    };
    ASSERT_GE(log->loads.size(), 2u);
    EXPECT_EQ(log->loads[log->loads.size() - 2], "public.url");
    EXPECT_EQ(log->loads.back(), "public.plain-text");
    EXPECT_TRUE(
        std::is_sorted(log->loads.begin(), log->loads.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); }));
}

}  // namespace
}  // namespace vorn
