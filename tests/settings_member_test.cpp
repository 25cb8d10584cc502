// Clock, power, S1 mode and host parameter memory against the emulated camera, in virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "identity_fixture.h"
#include "platform/alloc_testing.h"

namespace kavlo {
namespace {

// Calls the control's clock, S1 mode, power and host parameter memory members, then compares the
// exact request bytes that reached the emulated camera and the state left in its model. Bad
// arguments are tried before a connection exists, so NothingSent can show that the control turned
// them down by itself. ConnectFirst comes before the checks on sent messages, which keeps
// connection traffic out of Sent(). Camera refusals, short answers and silence are set up through
// Answer and SilenceAfter or through model fields, and must be arranged before the call they are
// meant to hit.
class SettingsClockTest : public CameraMemberFixture {};

// The camera sends only two BCD year digits: 70 to 99 mean 19xx and 00 to 69 mean 20xx. The rows
// sit on both sides of the split (0x69 gives 2069, 0x70 gives 1970) and of the turn of the
// century.
TEST_F(SettingsClockTest, ReadsTwoDigitYearsByTheCenturyRule) {
  struct Row {
    uint16_t cameraYear;  // sent as its last two digits
    uint8_t yearByte;
    uint16_t year;
  };
  const Row rows[] = {
      {2069, 0x69, 2069}, {1970, 0x70, 1970}, {1999, 0x99, 1999}, {2000, 0x00, 2000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.year);
    camera.Model().basic.clock = {row.cameraYear, 11, 30, 22, 58, 57};
    // Checks the model's own encoding first, so that a failure below points at the control and not
    // at the emulated camera.
    ASSERT_EQ(camera.Model().basic.clock.DateWord() & 0xFF, row.yearByte);
    HostDateTime t;
    // The fill makes a field that GetClock leaves unwritten show up in the memcmp, including the
    // reserved field, which must come back as 0.
    std::memset(&t, 0x99, sizeof t);
    ASSERT_EQ(ctrl.GetClock(&t), 0);
    const HostDateTime want{row.year, 11, 30, 22, 58, 57, 0};
    EXPECT_EQ(std::memcmp(&t, &want, sizeof t), 0);
  }
  // A request without parameters: the leading big-endian length is 8 because it leaves out its own
  // four bytes of the twelve.
  EXPECT_EQ(Sent().back(), (std::vector<uint8_t>{0, 0, 0, 8, 1, 0, 0, 0, 0, 0x70, 0, 0}));
}

TEST_F(SettingsClockTest, SetClockRefusesFieldsOutOfRangeBeforeConnecting) {
  // The base value has to be acceptable, so that each refusal comes from the one field changed.
  // The next test sends this same 31 February successfully: the day is checked against 1 to 31,
  // not against the month.
  const HostDateTime good{2000, 2, 31, 7, 8, 9, 0};
  const auto with = [&](auto change) {
    HostDateTime t = good;
    change(t);
    return t;
  };
  const HostDateTime refused[] = {
      with([](HostDateTime& t) { t.year = 1969; }), with([](HostDateTime& t) { t.year = 2070; }),
      with([](HostDateTime& t) { t.day = 0; }),     with([](HostDateTime& t) { t.day = 32; }),
      with([](HostDateTime& t) { t.month = 0; }),   with([](HostDateTime& t) { t.month = 13; }),
      with([](HostDateTime& t) { t.second = 60; }), with([](HostDateTime& t) { t.minute = 60; }),
      with([](HostDateTime& t) { t.hour = 24; }),   with([](HostDateTime& t) { t.reserved = 1; }),
  };
  for (const HostDateTime& t : refused) EXPECT_EQ(ctrl.SetClock(&t), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.SetClock(nullptr), RESULT_INVALID_ARG);
  EXPECT_TRUE(NothingSent());
}

// The date word holds 0, month, day, two-digit year and the time word 0, hour, minute, second.
// Each byte is BCD, so 59 seconds travel as 0x59 and not 0x3B.
TEST_F(SettingsClockTest, SetClockSendsPackedBcdWords) {
  struct Row {
    HostDateTime t;
    std::vector<uint8_t> words;
  };
  const Row rows[] = {
      {{2000, 2, 31, 7, 8, 9, 0}, {0, 0x02, 0x31, 0x00, 0, 0x07, 0x08, 0x09}},  // 31 February
      {{1999, 12, 1, 23, 59, 58, 0}, {0, 0x12, 0x01, 0x99, 0, 0x23, 0x59, 0x58}},
      {{2069, 1, 9, 0, 0, 0, 0}, {0, 0x01, 0x09, 0x69, 0, 0, 0, 0}},
      // The lowest year and the last second are in range, not refused.
      {{1970, 1, 1, 0, 0, 59, 0}, {0, 0x01, 0x01, 0x70, 0, 0x00, 0x00, 0x59}},
  };
  ConnectFirst();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.t.year);
    ASSERT_EQ(ctrl.SetClock(&row.t), 0);
    // Length 16 is the 8 header bytes after the length field plus the two four-byte words.
    EXPECT_EQ(Sent().back(), Concat({{0, 0, 0, 16, 1, 0, 0, 0, 0, 0x71, 0, 0}, row.words}));
    EXPECT_EQ(camera.Model().basic.clock.year, row.t.year);
  }
  // A camera status comes back as -101000 minus the status, so 8 gives -101008.
  Answer(0x71, 8);
  EXPECT_EQ(ctrl.SetClock(&rows[0].t), -101008);
}

class SettingsSwitchTest : public CameraMemberFixture {};

TEST_F(SettingsSwitchTest, S1ModeReadAndSet) {
  EXPECT_EQ(ctrl.SetS1Mode(2), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.SetS1Mode(-1), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.GetS1Mode(nullptr), RESULT_INVALID_ARG);
  EXPECT_TRUE(NothingSent());

  ConnectFirst();
  ASSERT_EQ(ctrl.SetS1Mode(1), 0);
  EXPECT_EQ(Sent().back(),
            (std::vector<uint8_t>{0, 0, 0, 12, 1, 0, 0, 0, 0, 0x1E, 0, 0, 0, 0, 0, 1}));
  // -5 is no valid mode, so the 1 read back must have come from the camera.
  LONG s1 = -5;
  ASSERT_EQ(ctrl.GetS1Mode(&s1), 0);
  EXPECT_EQ(s1, 1);
  EXPECT_EQ(Sent().back(), (std::vector<uint8_t>{0, 0, 0, 8, 1, 0, 0, 0, 0, 0x1D, 0, 0}));

  Answer(0x1D, 0, {0, 0});  // too short for the mode
  s1 = -5;
  EXPECT_EQ(ctrl.GetS1Mode(&s1), RESULT_BAD_RESPONSE);
  // The caller's variable is written only once the answer has proved long enough.
  EXPECT_EQ(s1, -5);
  Answer(0x1E, 14);
  EXPECT_EQ(ctrl.SetS1Mode(0), -101014);
}

TEST_F(SettingsSwitchTest, PowerReadAndSet) {
  EXPECT_EQ(ctrl.GetPower(nullptr), RESULT_INVALID_ARG);
  EXPECT_TRUE(NothingSent());
  // The top bit is set to show that the state reaches the caller bit for bit, as a negative LONG,
  // and is not taken for an error.
  camera.Model().settings.powerState = 0x80000003;
  LONG state = 0;
  ASSERT_EQ(ctrl.GetPower(&state), 0);
  EXPECT_EQ(state, LONG(0x80000003));

  ConnectFirst();
  // The argument is neither range checked nor sent: four different values produce the same
  // message, which has no parameters.
  for (LONG value : {0, 1, 12345, -1}) ASSERT_EQ(ctrl.SetPower(value), 0);
  for (const auto& m : Sent()) {
    EXPECT_EQ(m, (std::vector<uint8_t>{0, 0, 0, 8, 1, 0, 0, 0, 0, 0x1A, 0, 0}));
  }
  EXPECT_EQ(camera.Model().settings.powerCommands, 4u);

  // A refusal is reported as a link failure, but the link is kept.
  Answer(0x1A, 5);
  // Unlike SetS1Mode, which passes the status on as -101014 for 14, SetPower does not turn status
  // 5 into -101005.
  EXPECT_EQ(ctrl.SetPower(0), RESULT_COMM_FAILED);
  BOOL connected = 0;
  ctrl.IsConnected(&connected);
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(world.OpenPorts(), std::vector<int>{1});
  // A real failure drops it.
  SilenceAfter(0);
  EXPECT_EQ(ctrl.SetPower(0), RESULT_COMM_FAILED);
  EXPECT_TRUE(world.OpenPorts().empty());
}

class SettingsPramTest : public CameraMemberFixture {
 protected:
  void SetUp() override {
    auto& pram = camera.Model().settings.pram;
    // Each byte holds the low eight bits of its own offset, so a read from the wrong place shows.
    // Offset 508 holds 0xFC.
    for (size_t i = 0; i < pram.size(); ++i) pram[i] = uint8_t(i);
  }
};

TEST_F(SettingsPramTest, ReadCopiesNoMoreThanAskedOrDelivered) {
  struct Row {
    const char* what;
    LONG offset, asked;
    // Overrides for the model: how many bytes it delivers and what count it claims. With nullopt
    // the model behaves normally.
    std::optional<uint32_t> delivers, countField;
    int32_t result;
    LONG size;  // *pSize afterwards
  };
  // The memory is 512 bytes long, so 8 bytes asked at 508 yield 4. In the two bad-count rows the
  // size keeps the 8 that was asked.
  const Row rows[] = {
      {"as asked", 4, 8, std::nullopt, std::nullopt, 0, 8},
      {"the camera delivers fewer", 508, 8, std::nullopt, std::nullopt, 0, 4},
      {"the camera delivers more than asked: cut to the buffer", 0, 8, 16u, std::nullopt, 0, 8},
      {"nothing asked", 0, 0, std::nullopt, std::nullopt, 0, 0},
      {"a count that runs past the answer", 0, 8, std::nullopt, 100u, RESULT_BAD_RESPONSE, 8},
      {"a negative count", 0, 8, std::nullopt, 0x80000000u, RESULT_BAD_RESPONSE, 8},
  };
  ConnectFirst();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    camera.Model().settings.pramReadDelivers = row.delivers;
    camera.Model().settings.pramCountField = row.countField;
    // The buffer is larger than the 16 bytes the camera delivers in the third row, so a copy past
    // the 8 asked would overwrite 0xEE and be seen.
    std::vector<uint8_t> buffer(32, 0xEE);
    LONG size = row.asked;
    ASSERT_EQ(ctrl.ReadHostPRAM(row.offset, &size, buffer.data()), row.result);
    EXPECT_EQ(size, row.size);
    EXPECT_EQ(Sent().back(), Concat({{0, 0, 0, 16, 1, 0, 0, 0, 0, 0x80, 0, 0},
                                     Be32Bytes(uint32_t(row.offset)),
                                     Be32Bytes(uint32_t(row.asked))}));
    // After a bad answer not one byte may have been copied, even though the camera did send data.
    const size_t copied = row.result == 0 ? size_t(row.size) : 0;
    for (size_t i = 0; i < buffer.size(); ++i) {
      EXPECT_EQ(buffer[i], i < copied ? uint8_t(row.offset + LONG(i)) : 0xEE) << i;
    }
  }
}

TEST_F(SettingsPramTest, ReadRefusals) {
  uint8_t buffer[4];
  LONG size = 4;
  LONG negative = -1;
  EXPECT_EQ(ctrl.ReadHostPRAM(0, nullptr, buffer), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.ReadHostPRAM(0, &size, nullptr), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.ReadHostPRAM(0, &negative, buffer), RESULT_INVALID_ARG);
  EXPECT_TRUE(NothingSent());
  // The control does not know the memory's size. The offset goes out and the camera refuses it
  // with status 3, leaving the size as it was.
  EXPECT_EQ(ctrl.ReadHostPRAM(600, &size, buffer), -101003);  // beyond the camera's memory
  EXPECT_EQ(size, 4);
}

TEST_F(SettingsPramTest, WriteSendsTheDataAndReportsTheCameraCount) {
  ConnectFirst();
  LONG size = 0;
  const uint8_t data[5] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  // Writing nothing is allowed and still sends a message, with offset 7, count 0 and no data.
  ASSERT_EQ(ctrl.WriteHostPRAM(7, &size, data), 0);
  EXPECT_EQ(Sent().back(),
            Concat({{0, 0, 0, 16, 1, 0, 0, 0, 0, 0x81, 0, 0}, Be32Bytes(7), Be32Bytes(0)}));
  EXPECT_EQ(size, 0);

  size = 5;
  ASSERT_EQ(ctrl.WriteHostPRAM(10, &size, data), 0);
  // Length 21 is 8 header bytes, 4 for the offset, 4 for the count and 5 of data.
  EXPECT_EQ(Sent().back(), Concat({{0, 0, 0, 21, 1, 0, 0, 0, 0, 0x81, 0, 0},
                                   Be32Bytes(10),
                                   Be32Bytes(5),
                                   {0xA1, 0xA2, 0xA3, 0xA4, 0xA5}}));
  EXPECT_EQ(size, 5);
  EXPECT_EQ(camera.Model().settings.pram[10], 0xA1);
  EXPECT_EQ(camera.Model().settings.pram[14], 0xA5);

  camera.Model().settings.pramCountField = 3;  // the camera's count is what the caller gets
  size = 5;
  ASSERT_EQ(ctrl.WriteHostPRAM(10, &size, data), 0);
  EXPECT_EQ(size, 3);
}

TEST_F(SettingsPramTest, WriteOfTheLargestCountFillsTheLongestMessage) {
  // 4 length bytes, 8 header bytes, offset and count make 20, and 20 + 32747 = 32767, the largest
  // message. One byte more is refused in the next test.
  std::vector<uint8_t> data(32747, 0x5C);
  LONG size = 32747;
  ASSERT_EQ(ctrl.WriteHostPRAM(0, &size, data.data()), 0);
  EXPECT_EQ(camera.ReceivedCommands().back().size(), 32767u);
  EXPECT_EQ(size, 512);  // the camera's memory ends there
}

TEST_F(SettingsPramTest, WriteRefusalsAndFailures) {
  uint8_t data[4] = {};
  LONG tooMany = 32748, negative = -1, size = 4;
  // The count is taken before the refusals to show that arguments are checked before a message
  // buffer is allocated.
  const uint64_t allocations = AllocationsMade(AllocKind::kTask);
  EXPECT_EQ(ctrl.WriteHostPRAM(0, &tooMany, data), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.WriteHostPRAM(0, &negative, data), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.WriteHostPRAM(0, nullptr, data), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.WriteHostPRAM(0, &size, nullptr), RESULT_INVALID_ARG);
  EXPECT_EQ(AllocationsMade(AllocKind::kTask), allocations);
  EXPECT_TRUE(NothingSent());

  ConnectFirst();
  // With the buffer allocation failing, the call must end before a request goes out, although the
  // link is up.
  FailNthAllocation(1, AllocKind::kTask);
  EXPECT_EQ(ctrl.WriteHostPRAM(0, &size, data), RESULT_OUT_OF_MEMORY);
  EXPECT_TRUE(Sent().empty());

  EXPECT_EQ(ctrl.WriteHostPRAM(600, &size, data), -101003);  // refused, message freed
  EXPECT_EQ(size, 4);
  // Success status alone is not enough: an answer of four bytes has no room for the count, so the
  // caller's size stays untouched.
  Answer(0x81, 0, {0, 0, 0, 0});  // no count in the answer
  EXPECT_EQ(ctrl.WriteHostPRAM(0, &size, data), RESULT_BAD_RESPONSE);
  EXPECT_EQ(size, 4);

  SilenceAfter(0);
  EXPECT_EQ(ctrl.WriteHostPRAM(0, &size, data), RESULT_COMM_FAILED);  // message freed
  EXPECT_TRUE(world.OpenPorts().empty());
}

}  // namespace
}  // namespace kavlo
