// Face types: the current one (3300), choosing one (3310) and the list (3320) from the state, a
// name outside the list refused, and the notification 3330 that follows a change on every
// command connection, after the answer.
#include "testing/tracker_emulator/tests/emulator_fixture.h"

namespace irvos::testing::emulator_test {
namespace {

Fields name_field(const std::string& name) {
    Fields f(64);
    field_encode_string(&f.cursor, name.c_str());
    return f;
}

TEST_F(EmulatorTest, FaceTypesComeFromTheState) {
    TrackerEmulatorConfig config;
    config.state.face_type = "narrow";
    config.state.face_types = {"standard", "narrow", "wide"};
    start(config);
    RawClient c = command_client();
    auto current = c.ask(1, 3300);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->status, 0u);
    FieldReader name(*current);
    EXPECT_EQ(name.string(), "narrow");
    EXPECT_TRUE(name.at_end());

    auto listed = c.ask(2, 3320);
    ASSERT_TRUE(listed);
    FieldReader names(*listed);
    EXPECT_EQ(names.strings(), (std::vector<std::string>{"standard", "narrow", "wide"}));
    EXPECT_TRUE(names.at_end());
}

TEST_F(EmulatorTest, ChoosingAFaceTypeIsAnsweredThenAnnouncedToEveryConnection) {
    start();
    RawClient chooser = command_client();
    RawClient other = command_client();
    ASSERT_TRUE(other.ask(1, 3300));  // a session before anything is sent to it

    auto answer = chooser.ask(7, 3310, name_field("wide"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 0u);
    EXPECT_TRUE(answer->fields.empty());
    EXPECT_EQ(emulator_->state().face_type, "wide");
    for (RawClient* c : {&chooser, &other}) {
        auto announced = c->next(EQP_TYPE_NOTIFICATION);
        ASSERT_TRUE(announced);
        EXPECT_EQ(announced->operation, 3330u);
        EXPECT_EQ(FieldReader(*announced).string(), "wide");
    }
}

TEST_F(EmulatorTest, AFaceTypeOutsideTheListIsRefusedAndNotAnnounced) {
    start();
    RawClient c = command_client();
    auto answer = c.ask(3, 3310, name_field("round"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 0x20000509u);
    EXPECT_EQ(emulator_->state().face_type, "standard");
    EXPECT_TRUE(c.silent_for(milliseconds(200)));
}

}  // namespace
}  // namespace irvos::testing::emulator_test
