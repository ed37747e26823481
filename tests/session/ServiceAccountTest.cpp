// The account from the two stored values; the same rules against a real keyring are in
// KeychainTest.cpp and the command's tests.
#include "share/service/ServiceAccount.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(ServiceAccountTest, TakesBothValuesUnchanged)
{
    auto made = accountFromStoredValues(" tok en\t", "https://vorn.example/api");
    ASSERT_TRUE(std::holds_alternative<ServiceAccount>(made));
    const auto& account = std::get<ServiceAccount>(made);
    EXPECT_EQ(account.token, " tok en\t");
    EXPECT_EQ(account.base.absoluteString(), "https://vorn.example/api");
}

// Missing or unusable credentials mean the user is signed out; an address the token may
// not go to says so, since signing in again would store the same address.
TEST(ServiceAccountTest, MissingOrUnusableValuesGiveNoAccountAndSayWhy)
{
    const std::string signedOut = "Sign in to Vorn first, then share again.";
    const std::string notAllowed = "The stored Vorn address isn't allowed: it must use https, or point to this computer.";
    struct Case {
        const char* name;
        std::optional<std::string> token;
        std::optional<std::string> address;
        std::string refusal;  // empty: an account
    };
    using std::nullopt;
    const Case cases[] = {
        {"token missing", nullopt, "https://vorn.example/", signedOut},
        {"address missing", "tok", nullopt, signedOut},
        {"address empty", "tok", "", signedOut},
        {"address not a URL", "tok", "vorn.example", notAllowed},
        {"empty token is a value", "", "https://vorn.example/", ""},
        // The token goes into a header line: no way to end it early.
        {"token with CR", "tok\rX-Injected: 1", "https://vorn.example/", signedOut},
        {"token with LF", "tok\n", "https://vorn.example/", signedOut},
        {"token with NUL", std::string("tok\0en", 6), "https://vorn.example/", signedOut},
        // The token travels only over TLS, or to this machine.
        {"http to a remote host", "tok", "http://vorn.example/", notAllowed},
        {"http to a remote address", "tok", "http://192.0.2.7:8080/", notAllowed},
        {"http to a name that only starts like loopback", "tok", "http://127.0.0.1.example/", notAllowed},
        {"other scheme", "tok", "ftp://vorn.example/", notAllowed},
        {"https without a host", "tok", "https:///path", notAllowed},
        {"https", "tok", "https://vorn.example:8443/v1/", ""},
        {"http to 127.0.0.1", "tok", "http://127.0.0.1:8080/", ""},
        {"http to elsewhere in 127/8", "tok", "http://127.1.2.3/", ""},
        {"http to ::1", "tok", "http://[::1]:9000/", ""},
        {"http to localhost", "tok", "http://localhost:9000", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);  // never the token: it must not show up in a failure message
        auto made = accountFromStoredValues(each.token, each.address);
        auto* refusal = std::get_if<ShareOutcome>(&made);
        EXPECT_EQ(refusal ? refusal->message : "", each.refusal);
        EXPECT_FALSE(refusal && refusal->success);
        if (auto* account = std::get_if<ServiceAccount>(&made)) {
            EXPECT_TRUE(account->token == *each.token);
            EXPECT_EQ(account->base.absoluteString(), *each.address);
        }
    }
}

}  // namespace
}  // namespace vorn
