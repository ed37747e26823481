// Sender construction from the two credentials, with the keychain replaced by a table;
// the same rules against a real keyring are in KeychainTest.cpp.
#include "share/session/ShareSender.h"

#include <gtest/gtest.h>

#include <map>

namespace vorn {
namespace {

struct Stored {
    std::map<std::string, std::string> values;
    mutable std::vector<std::string> asked;

    KeychainLookup lookup() const
    {
        return [this](const std::string& account) -> std::optional<std::string> {
            asked.push_back(account);
            auto found = values.find(account);
            return found == values.end() ? std::nullopt : std::optional(found->second);
        };
    }
};

TEST(SenderConstructionTest, BuildsFromBothValuesUnchanged)
{
    int converterCalls = 0;
    JpegConverter converter = [&converterCalls](const Item&) -> std::optional<Bytes> {
        ++converterCalls;
        return "jpeg";
    };
    Stored stored;
    stored.values = {{"session_token", " tok en\t"}, {"api_host", "https://vorn.example/api"}};
    auto made = makeShareSender(stored.lookup(), converter);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<ShareSender>>(made));
    auto sender = std::get<std::shared_ptr<ShareSender>>(made);
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->token(), " tok en\t");
    EXPECT_EQ(sender->base().absoluteString(), "https://vorn.example/api");
    EXPECT_EQ(sender->jpegData()(TextItem {"x"}), "jpeg");
    EXPECT_EQ(converterCalls, 1);
    EXPECT_EQ(stored.asked, (std::vector<std::string> {"session_token", "api_host"}));
}

// Missing or unusable credentials mean the user is signed out; an address the token may
// not go to says so, since signing in again would store the same address.
TEST(SenderConstructionTest, MissingOrUnusableCredentialsGiveNoSenderAndSayWhy)
{
    const std::string signedOut = "Sign in to Vorn first, then share again.";
    const std::string notAllowed = "The stored Vorn address isn't allowed: it must use https, or point to this computer.";
    struct Case {
        const char* name;
        std::optional<std::string> token;
        std::optional<std::string> address;
        std::string refusal;  // empty: built
        std::size_t lookups;  // 0: not a matter of this case
    };
    using std::nullopt;
    const Case cases[] = {
        {"token missing", nullopt, "https://vorn.example/", signedOut, 1},
        {"address missing", "tok", nullopt, signedOut, 2},
        {"address empty", "tok", "", signedOut, 2},
        {"address not a URL", "tok", "vorn.example", notAllowed, 2},
        {"empty token is a value", "", "https://vorn.example/", "", 2},
        // The token goes into a header line: no way to end it early.
        {"token with CR", "tok\rX-Injected: 1", "https://vorn.example/", signedOut, 0},
        {"token with LF", "tok\n", "https://vorn.example/", signedOut, 0},
        {"token with NUL", std::string("tok\0en", 6), "https://vorn.example/", signedOut, 0},
        // The token travels only over TLS, or to this machine.
        {"http to a remote host", "tok", "http://vorn.example/", notAllowed, 2},
        {"http to a remote address", "tok", "http://192.0.2.7:8080/", notAllowed, 2},
        {"http to a name that only starts like loopback", "tok", "http://127.0.0.1.example/", notAllowed, 2},
        {"other scheme", "tok", "ftp://vorn.example/", notAllowed, 2},
        {"https without a host", "tok", "https:///path", notAllowed, 2},
        {"https", "tok", "https://vorn.example:8443/v1/", "", 2},
        {"http to 127.0.0.1", "tok", "http://127.0.0.1:8080/", "", 2},
        {"http to elsewhere in 127/8", "tok", "http://127.1.2.3/", "", 2},
        {"http to ::1", "tok", "http://[::1]:9000/", "", 2},
        {"http to localhost", "tok", "http://localhost:9000", "", 2},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);  // never the token: it must not show up in a failure message
        Stored stored;
        if (each.token)
            stored.values["session_token"] = *each.token;
        if (each.address)
            stored.values["api_host"] = *each.address;
        auto made = makeShareSender(stored.lookup(), {});
        auto* refusal = std::get_if<ShareOutcome>(&made);
        EXPECT_EQ(refusal ? refusal->message : "", each.refusal);
        EXPECT_FALSE(refusal && refusal->success);
        if (each.lookups) {
            EXPECT_EQ(stored.asked.size(), each.lookups);
        }
        if (auto* sender = std::get_if<std::shared_ptr<ShareSender>>(&made)) {
            ASSERT_TRUE(*sender);
            EXPECT_TRUE((*sender)->token() == *each.token);
            EXPECT_EQ((*sender)->base().absoluteString(), *each.address);
        }
    }
}

}  // namespace
}  // namespace vorn
