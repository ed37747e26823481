#include "wakehelper/WireFormat.h"

#include "tests/wakehelper/TestFrames.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace vorn {
namespace {

TEST(WireFormat, CallsAndRepliesSurviveTheirEncoding) {
    const Date time = dateFromEpochSeconds(1765877400.123456789);
    auto schedule = decodeCall(encodeCall(ScheduleWakeAtCall{time}));
    ASSERT_TRUE(schedule && std::holds_alternative<ScheduleWakeAtCall>(*schedule));
    EXPECT_EQ(std::get<ScheduleWakeAtCall>(*schedule).time, time);
    EXPECT_TRUE(std::holds_alternative<CancelWakeCall>(*decodeCall(encodeCall(CancelWakeCall{}))));
    EXPECT_TRUE(std::holds_alternative<ScheduledWakeCall>(*decodeCall(encodeCall(ScheduledWakeCall{}))));

    auto refused = decodeScheduleWakeReply(encodeReply(ScheduleWakeReply{false, "wake time out of range"}));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->scheduled);
    EXPECT_EQ(refused->message, "wake time out of range");
    auto scheduled = decodeScheduleWakeReply(encodeReply(ScheduleWakeReply{true, std::nullopt}));
    ASSERT_TRUE(scheduled);
    EXPECT_TRUE(scheduled->scheduled);
    EXPECT_FALSE(scheduled->message);
    EXPECT_EQ(decodeCancelWakeReply(encodeReply(CancelWakeReply{false}))->cancelled, false);
    EXPECT_EQ(decodeScheduledWakeReply(encodeReply(ScheduledWakeReply{time}))->earliest, time);
    EXPECT_FALSE(decodeScheduledWakeReply(encodeReply(ScheduledWakeReply{}))->earliest);
}

TEST(WireFormat, AcceptsWholeSecondsAndAnyMemberOrder) {
    auto call = decodeCall(R"({ "time": 1765877400, "call": "schedule_wake_at" })");
    ASSERT_TRUE(call);
    EXPECT_EQ(epochSeconds(std::get<ScheduleWakeAtCall>(*call).time), 1765877400.0);
}

TEST(WireFormat, RefusesEverythingButTheThreeCalls) {
    for (const char* payload : {
             "",
             "null",
             "[]",
             R"("cancel_wake")",
             R"({})",
             R"({"call":"Cancel_Wake"})",
             R"({"call":null})",
             R"({"call":["cancel_wake"]})",
             R"({"call":"cancel_wake","time":1})",
             R"({"call":"scheduled_wake","extra":null})",
             R"({"call":"schedule_wake_at"})",
             R"({"call":"schedule_wake_at","time":null})",
             R"({"call":"schedule_wake_at","time":"1765877400"})",
             R"({"call":"schedule_wake_at","time":true})",
             R"({"call":"schedule_wake_at","time":1e999})",
             R"({"call":"cancel_wake"} {"call":"cancel_wake"})",
             R"({"call":"cancel_wake")",
         }) {
        EXPECT_FALSE(decodeCall(payload)) << payload;
    }
}

class Frames : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    void TearDown() override {
        for (int end : ends) {
            if (end >= 0)
                ::close(end);
        }
    }
    void send(const std::string& bytes) { ASSERT_EQ(::write(ends[0], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void hangUp() {
        ::close(ends[0]);
        ends[0] = -1;
    }
    int ends[2] = {-1, -1};
};

TEST_F(Frames, CarryMessagesUpTo4KiB) {
    const std::string largest(kMaxMessageBytes, 'x');
    ASSERT_TRUE(writeFrame(ends[0], "{}"));
    ASSERT_TRUE(writeFrame(ends[0], largest));
    EXPECT_FALSE(writeFrame(ends[0], largest + "x"));
    std::string payload;
    ASSERT_EQ(readFrame(ends[1], payload), FrameRead::message);
    EXPECT_EQ(payload, "{}");
    ASSERT_EQ(readFrame(ends[1], payload), FrameRead::message);
    EXPECT_EQ(payload, largest);
    hangUp();
    EXPECT_EQ(readFrame(ends[1], payload), FrameRead::closed);
}

TEST_F(Frames, TellAnOversizedOrCutFrameFromAnEnd) {
    struct Case {
        const char* name;
        std::string bytes;
        FrameRead expected;
    };
    const std::vector<Case> cases = {
        {"length one over", testing::frame("", kMaxMessageBytes + 1), FrameRead::tooLong},
        {"length of all ones", testing::frame("", 0xffffffffu), FrameRead::tooLong},
        {"header cut", std::string("\0\0\0", 3), FrameRead::truncated},
        {"body cut", testing::frame("{}", 3), FrameRead::truncated},
        {"nothing", "", FrameRead::closed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        send(c.bytes);
        hangUp();
        std::string payload;
        EXPECT_EQ(readFrame(ends[1], payload), c.expected);
    }
}

}  // namespace
}  // namespace vorn
