#include "wakehelper/WireFormat.h"

#include "tests/wakehelper/TestFrames.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace vorn {
namespace {

const std::string kChallenge = "0123456789abcdef0123456789abcdef";
const std::string kNext = "fedcba9876543210fedcba9876543210";

TEST(WireFormat, CallsAndRepliesSurviveTheirEncoding)
{
    const Date time = dateFromEpochSeconds(1765877400.123456789);
    auto schedule = decodeCall(encodeCall(ScheduleWakeAtCall {time}, kChallenge), kChallenge);
    ASSERT_TRUE(schedule && std::holds_alternative<ScheduleWakeAtCall>(*schedule));
    EXPECT_EQ(std::get<ScheduleWakeAtCall>(*schedule).time, time);
    EXPECT_TRUE(std::holds_alternative<CancelWakeCall>(*decodeCall(encodeCall(CancelWakeCall {}, kChallenge), kChallenge)));
    EXPECT_TRUE(std::holds_alternative<ScheduledWakeCall>(*decodeCall(encodeCall(ScheduledWakeCall {}, kChallenge), kChallenge)));

    std::string next;
    auto refused = decodeScheduleWakeReply(encodeReply(ScheduleWakeReply {false, "wake time out of range"}, kNext), next);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->scheduled);
    EXPECT_EQ(refused->message, "wake time out of range");
    EXPECT_EQ(next, kNext);
    auto scheduled = decodeScheduleWakeReply(encodeReply(ScheduleWakeReply {true, std::nullopt}, kNext), next);
    ASSERT_TRUE(scheduled);
    EXPECT_TRUE(scheduled->scheduled);
    EXPECT_FALSE(scheduled->message);
    EXPECT_EQ(decodeCancelWakeReply(encodeReply(CancelWakeReply {false}, kNext), next)->cancelled, false);
    EXPECT_EQ(decodeScheduledWakeReply(encodeReply(ScheduledWakeReply {time}, kNext), next)->earliest, time);
    EXPECT_FALSE(decodeScheduledWakeReply(encodeReply(ScheduledWakeReply {}, kNext), next)->earliest);
    EXPECT_EQ(decodeGreeting(encodeGreeting(kChallenge)), kChallenge);
}

TEST(WireFormat, ChallengesAreFreshHexDigits)
{
    auto first = newChallenge();
    auto second = newChallenge();
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(decodeGreeting(encodeGreeting(*first)), first);
}

TEST(WireFormat, AcceptsWholeSecondsAndAnyMemberOrder)
{
    auto call = decodeCall(
        R"({ "time": 1765877400, "challenge": "0123456789abcdef0123456789abcdef", "call": "schedule_wake_at" })", kChallenge);
    ASSERT_TRUE(call);
    EXPECT_EQ(epochSeconds(std::get<ScheduleWakeAtCall>(*call).time), 1765877400.0);
}

TEST(WireFormat, RefusesEverythingButTheThreeCallsWithTheCurrentChallenge)
{
    for (const char* payload : {
             "",
             "null",
             "[]",
             R"("cancel_wake")",
             R"({})",
             R"({"call":"Cancel_Wake",@})",
             R"({"call":null,@})",
             R"({"call":["cancel_wake"],@})",
             R"({"call":"cancel_wake","time":1,@})",
             R"({"call":"scheduled_wake","extra":null,@})",
             R"({"call":"schedule_wake_at",@})",
             R"({"call":"schedule_wake_at","time":null,@})",
             R"({"call":"schedule_wake_at","time":"1765877400",@})",
             R"({"call":"schedule_wake_at","time":true,@})",
             R"({"call":"schedule_wake_at","time":1e999,@})",
             R"({"call":"cancel_wake",@} {"call":"cancel_wake",@})",
             R"({"call":"cancel_wake",@)",
             // The challenge itself: missing, stale, mangled, of another type, twice.
             R"({"call":"cancel_wake"})",
             R"({"call":"cancel_wake","challenge":"fedcba9876543210fedcba9876543210"})",
             R"({"call":"cancel_wake","challenge":"0123456789ABCDEF0123456789ABCDEF"})",
             R"({"call":"cancel_wake","challenge":"0123456789abcdef0123456789abcde"})",
             R"({"call":"cancel_wake","challenge":"0123456789abcdef0123456789abcdef0"})",
             R"({"call":"cancel_wake","challenge":""})",
             R"({"call":"cancel_wake","challenge":null})",
             R"({"call":"cancel_wake","challenge":["0123456789abcdef0123456789abcdef"]})",
         }) {
        std::string text = payload;
        if (auto at = text.find('@'); at != std::string::npos)
            text.replace(at, 1, R"("challenge":")" + kChallenge + "\"");
        EXPECT_FALSE(decodeCall(text, kChallenge)) << text;
    }
    // The same challenge as the expected one decodes; an empty expectation never matches.
    EXPECT_TRUE(decodeCall(R"({"call":"cancel_wake","challenge":"0123456789abcdef0123456789abcdef"})", kChallenge));
    EXPECT_FALSE(decodeCall(R"({"call":"cancel_wake","challenge":""})", ""));
}

TEST(WireFormat, RepliesWithoutANextChallengeAreNoReplies)
{
    std::string next;
    EXPECT_FALSE(decodeScheduledWakeReply(R"({"time":null})", next));
    EXPECT_FALSE(decodeCancelWakeReply(R"({"success":true,"challenge":"xyz"})", next));
    EXPECT_FALSE(decodeGreeting(R"({"challenge":"0123456789abcdef0123456789abcdef","time":null})"));
}

// A time the client could not print or count with is no reply, whoever sent it.
// A refusal's message read back into codes: every code the scheduler has survives the round
// trip, and anything else is an unknown reason rather than a guess.
TEST(WireFormat, RefusalMessagesReadBackIntoCodes)
{
    using enum ScheduleRefusal::Reason;
    for (SchedulerResult code : {SchedulerResult::internalError, SchedulerResult::tableFull, SchedulerResult::noWakeAlarm,
                                 SchedulerResult::badEvent, SchedulerResult::tableUnusable, SchedulerResult::alarmRefused,
                                 SchedulerResult::noSuchEvent, static_cast<SchedulerResult>(0x7fffffff)})
        EXPECT_EQ(readScheduleRefusal(scheduleFailureMessage(code)), (ScheduleRefusal {schedulerFailed, code}));
    const struct {
        const char* message;
        ScheduleRefusal refusal;
    } cases[] = {
        {"wake time out of range", {outOfRange}},
        {"IOPMSchedulePowerEvent failed (-536870208)", {schedulerFailed, SchedulerResult::noWakeAlarm}},
        {"IOPMSchedulePowerEvent failed (12)", {schedulerFailed, static_cast<SchedulerResult>(12)}},
        {"IOPMSchedulePowerEvent failed ()", {}},
        {"IOPMSchedulePowerEvent failed (-536870208", {}},
        {"IOPMSchedulePowerEvent failed (0x10)", {}},
        {"IOPMSchedulePowerEvent failed (4294967295)", {}},
        {"IOPMSchedulePowerEvent failed (-1) ", {}},
        {"Wake time out of range", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readScheduleRefusal(c.message), c.refusal) << c.message;
}

TEST(WireFormat, StatusRepliesCarryOnlyTimesWithinRange)
{
    std::string next;
    for (const char* time : {"1e308", "-1e308", "1e19", "18446744073709551615", "-1", "253402300800"}) {
        const std::string payload = R"({"challenge":")" + kNext + R"(","time":)" + time + "}";
        EXPECT_FALSE(decodeScheduledWakeReply(payload, next)) << payload;
    }
    for (double seconds : {0.0, 253'402'300'799.0}) {
        auto reply = decodeScheduledWakeReply(encodeReply(ScheduledWakeReply {dateFromEpochSeconds(seconds)}, kNext), next);
        ASSERT_TRUE(reply && reply->earliest) << seconds;
        EXPECT_EQ(epochSeconds(*reply->earliest), seconds);
    }
}

class Frames : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    void TearDown() override
    {
        for (int end : ends) {
            if (end >= 0)
                ::close(end);
        }
    }
    void send(const std::string& bytes) { ASSERT_EQ(::write(ends[0], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void hangUp()
    {
        ::close(ends[0]);
        ends[0] = -1;
    }
    int ends[2] = {-1, -1};
};

TEST_F(Frames, CarryMessagesUpTo4KiB)
{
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

TEST_F(Frames, TellAnOversizedOrCutFrameFromAnEnd)
{
    struct Case {
        const char* name;
        std::string bytes;
        FrameRead expected;
    };
    const std::vector<Case> cases = {
        {"length one over", test::frame("", kMaxMessageBytes + 1), FrameRead::tooLong},
        {"length of all ones", test::frame("", 0xffffffffu), FrameRead::tooLong},
        {"header cut", std::string("\0\0\0", 3), FrameRead::truncated},
        {"body cut", test::frame("{}", 3), FrameRead::truncated},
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
