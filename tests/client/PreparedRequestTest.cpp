#include "share/service/PreparedRequest.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(ServiceRequest, JoinsThePathToTheBaseWithOneSlash)
{
    struct Case {
        const char* base;
        const char* path;
        const char* url;
    };
    const Case cases[] = {
        {"https://vorn.example", "chat", "https://vorn.example/chat"},
        {"https://vorn.example/", "chat", "https://vorn.example/chat"},
        {"https://vorn.example/api/v2", "chat", "https://vorn.example/api/v2/chat"},
        {"https://vorn.example/api/v2/", "attachments", "https://vorn.example/api/v2/attachments"},
        {"https://vorn.example/api", "meetings/upload", "https://vorn.example/api/meetings/upload"},
        {"https://vorn.example/api/", "meetings/upload", "https://vorn.example/api/meetings/upload"},
        {"http://127.0.0.1:8731", "upload", "http://127.0.0.1:8731/upload"},
        {"http://[::1]:8731/base/", "chat", "http://[::1]:8731/base/chat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        ServiceAccount account {*Url::parse(c.base), "tok"};
        EXPECT_EQ(makeServiceRequest(account, c.path).url.absoluteString(), c.url);
    }
}

TEST(ServiceRequest, IsABearerPostWithNothingElseSet)
{
    ServiceAccount account {*Url::parse("https://vorn.example/api/"), "s3cr3t.token"};

    auto request = makeServiceRequest(account, "chat");

    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headers, (decltype(request.headers) {{"Authorization", "Bearer s3cr3t.token"}}));
    EXPECT_FALSE(request.body);
    EXPECT_EQ(request.timeoutInterval, 60);
}

TEST(PreparedRequest, SetValueReplacesAHeaderWhateverItsCase)
{
    PreparedRequest request;
    request.url = *Url::parse("https://vorn.example/chat");
    request.setValue("Content-Type", "text/plain");
    request.setValue("content-type", "application/json");

    EXPECT_EQ(request.headers, (decltype(request.headers) {{"Content-Type", "application/json"}}));
}

}  // namespace
}  // namespace vorn
