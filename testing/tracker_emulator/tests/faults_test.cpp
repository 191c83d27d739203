// Per-operation fault knobs change the answer the way a real tracker or link would.
#include "testing/tracker_emulator/tests/emulator_fixture.h"

namespace irvos::testing::emulator_test {
namespace {

// Request 1460 (display area writable), whose answer is one u32 value.
constexpr uint32_t kWritable = 1460;

TEST_F(EmulatorTest, AnswerFaultsChangeIdValuesOrStatus) {
    start();
    RawClient c = command_client();
    struct Case {
        const char* name;
        OperationFault fault;
        std::function<void(const Packet&)> check;
    };
    const std::vector<Case> cases{
        {"wrong id", {.transaction_id = TransactionIdFault::kWrong},
         [](const Packet& p) { EXPECT_EQ(p.transaction_id, 0x10000u + 11); }},
        {"previous id", {.transaction_id = TransactionIdFault::kPrevious},
         [](const Packet& p) { EXPECT_EQ(p.transaction_id, 10u); }},
        {"extra value", {.extra_value = true},
         [](const Packet& p) {
             FieldReader r(p);
             EXPECT_EQ(r.u32(), 1u);
             // The extra value follows the normal one, so a client that reads just the first field
             // still gets 1 and notices the fault only by checking for the end.
             EXPECT_EQ(r.u32(), 0xEEEEEEEEu);
             EXPECT_TRUE(r.at_end());
         }},
        {"wrong type", {.wrong_type = true},
         [](const Packet& p) {
             ASSERT_FALSE(p.fields.empty());
             EXPECT_EQ(p.fields[0], 1);  // an s32 field where a u32 belongs
             // The size equals that of the normal answer checked below, so only the leading type
             // byte gives the fault away.
             EXPECT_EQ(p.fields.size(), 9u);
         }},
        {"one u32 in place of the values", {.answer_u32 = 7u},
         [](const Packet& p) {
             FieldReader r(p);
             EXPECT_EQ(r.u32(), 7u);
             EXPECT_TRUE(r.at_end());
         }},
        {"status", {.status = 0x20000507u},
         [](const Packet& p) {
             EXPECT_EQ(p.status, 0x20000507u);
             EXPECT_TRUE(p.fields.empty());
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        OperationFault once = k.fault;
        // One use per case, so the same connection can show the fault and then the recovery.
        once.times = 1;
        emulator_->set_fault(kWritable, once);
        // From the second case on, the last id used on this connection is 12. The previous-id
        // fault must still answer 10, so it means this request's id minus one, not the id of the
        // request before it.
        c.send(request(11, kWritable));
        auto faulty = c.next(EQP_TYPE_RESPONSE);
        ASSERT_TRUE(faulty);
        k.check(*faulty);
        // Used up: the next answer is the normal one.
        auto normal = c.ask(12, kWritable);
        ASSERT_TRUE(normal);
        EXPECT_EQ(normal->transaction_id, 12u);
        EXPECT_EQ(normal->status, 0u);
        EXPECT_EQ(normal->fields.size(), 9u);
    }
}

TEST_F(EmulatorTest, AnUnansweredRequestLeavesTheConnectionUsable) {
    start();
    RawClient c = command_client();
    emulator_->set_fault(kWritable, {.no_answer = true, .times = 1});
    c.send(request(1, kWritable));
    // Waits until the emulator has logged the request. Otherwise the silence below could just mean
    // that it had not been read yet.
    ASSERT_TRUE(emulator_->log().wait_for_request(kWritable, kPatience));
    EXPECT_TRUE(c.silent_for(milliseconds(200)));
    auto next = c.ask(2, kWritable);
    ASSERT_TRUE(next);
    // Id 2 shows that this is not the first request's answer arriving late.
    EXPECT_EQ(next->transaction_id, 2u);
}

TEST_F(EmulatorTest, ADelayedAnswerComesNoEarlierThanItsDelay) {
    start();
    RawClient c = command_client();
    emulator_->set_fault(kWritable, {.delay = milliseconds(300)});
    // Taken before the send, so the measured time includes the whole delay. Both readings round
    // down to a millisecond, which cannot turn a true 300 ms into 299.
    const int64_t sent = monotonic_ms();
    auto p = c.ask(1, kWritable);
    ASSERT_TRUE(p);
    EXPECT_GE(monotonic_ms() - sent, 300);
    EXPECT_EQ(p->transaction_id, 1u);
}

TEST_F(EmulatorTest, StreamRowsCanPrecedeTheAnswer) {
    start();
    RawClient c = command_client();
    emulator_->set_fault(kWritable, {.streams_before = 2});
    c.send(request(1, kWritable));
    for (int i = 0; i < 2; ++i) {
        // packet() is used instead of ask(), which would pass over the stream rows being checked.
        // The client has started no stream, so these rows come from the fault alone.
        auto row = c.packet();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->type, EQP_TYPE_STREAM);
        EXPECT_EQ(row->operation, 1280u);
    }
    auto answer = c.packet();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, EQP_TYPE_RESPONSE);
}

TEST_F(EmulatorTest, StreamRowsCanFollowTheAnswerInItsWrite) {
    start();
    RawClient c = command_client();
    // streams_before stays 0 here, yet streams_before_xds still picks the stream: it names the
    // rows after the answer as well.
    emulator_->set_fault(kWritable, {.streams_before_xds = 1284, .streams_after = 3, .times = 1});
    c.send(request(1, kWritable));
    auto answer = c.packet();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, EQP_TYPE_RESPONSE);
    for (int i = 0; i < 3; ++i) {
        auto row = c.packet();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->type, EQP_TYPE_STREAM);
        EXPECT_EQ(row->operation, 1284u);
    }
}

// Rows leave in the order of their time stamps, whichever thread makes them: the rows written
// before and after an answer, and the stream timer's rows that race them or flow while a late
// answer waits.
TEST_F(EmulatorTest, RowsAroundAnAnswerLeaveInTheOrderOfTheirTimeStamps) {
    start();
    const struct {
        const char* name;
        OperationFault fault;
    } cases[] = {
        {"rows before and after the answer", {.streams_before = 2, .streams_after = 2, .times = 1}},
        {"the timer's row racing the rows before", {.streams_before = 2, .race_stream_timer = true, .times = 1}},
        {"rows after a late answer", {.delay = milliseconds(100), .streams_after = 2, .times = 1}},
    };
    // The request names stream 1280 with an empty column list. The rows still begin with column 1,
    // the time stamp read below.
    Fields gaze(64);
    field_encode_u32(&gaze.cursor, 1280);
    field_encode_u32_vector(&gaze.cursor, nullptr, 0);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A new connection for each case keeps rows of the previous case's stream out of this one,
        // which matters because previous starts again at -1.
        RawClient c = command_client();
        emulator_->set_fault(1220, k.fault);
        c.send(request(1, 1220, gaze));
        int64_t previous = -1;
        int rows = 0;
        int rows_after_answer = -1;  // -1 until the answer came
        // The fault writes at most four rows, two on each side of the answer. Asking for eight in
        // all and three after the answer therefore forces rows from the stream timer into the
        // check, including at least one after the answer.
        while (rows < 8 || rows_after_answer < 3) {
            auto p = c.packet();
            ASSERT_TRUE(p);
            if (p->type == EQP_TYPE_RESPONSE) {
                rows_after_answer = 0;
                continue;
            }
            ASSERT_EQ(p->operation, 1280u);
            FieldReader r(*p);
            r.row();
            ASSERT_EQ(r.column(), 1u);
            const int64_t stamp = r.s64();
            // Strictly greater, so two rows sharing a stamp fail as well as two that changed
            // places.
            EXPECT_GT(stamp, previous) << "row " << rows;
            previous = stamp;
            ++rows;
            if (rows_after_answer >= 0) ++rows_after_answer;
        }
    }
}

TEST_F(EmulatorTest, SplitAndByteWiseAnswersArriveWholeAndPaced) {
    start();
    RawClient c = command_client();
    // The unpaced answer serves as the reference. The paced requests reuse transaction id 1, so
    // the whole packets, headers included, can be compared byte for byte.
    auto normal = c.ask(1, 1420);
    ASSERT_TRUE(normal);
    struct Case {
        WriteMode mode;
        int64_t at_least_ms;  // the pacing makes the answer take at least this long
    };
    for (const Case& k : {Case{WriteMode::kSplit, 20}, Case{WriteMode::kByteAtATime, 40}}) {
        emulator_->set_fault(1420, {.write_mode = k.mode, .times = 1});
        // Read before the request leaves: a thread that loses its processor after the send would
        // otherwise start the clock after the answer was already on its way.
        const int64_t sent = monotonic_ms();
        c.send(request(1, 1420));
        // read gathers the pieces until the full length is there, so it returns only once the last
        // paced byte has arrived. If the answer stays short, it returns nothing and the comparison
        // fails.
        auto paced = c.read(normal->raw.size());
        EXPECT_GE(monotonic_ms() - sent, k.at_least_ms);
        EXPECT_EQ(paced, normal->raw);
    }
}

}  // namespace
}  // namespace irvos::testing::emulator_test
