// The link's read deadlines in virtual time, to the millisecond: a word that never comes and a
// response block that stops arriving give up exactly when the line time of the bytes asked
// for plus the link's 5000 ms have passed, whatever the port does while it waits.
#include <gtest/gtest.h>

#include "link_fixture.h"

namespace kavlo::linktest {
namespace {

TEST(ReadDeadlines, AWordThatNeverComesTimesOutAtLineTimePlus5000Ms) {
  const struct {
    uint32_t rate;
    uint32_t closedAfterMs;  // from the unanswered control word: line time of 2 bytes + 5001
  } cases[] = {{115200, 5001}, {57600, 5001}, {9600, 5003}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    LinkRig rig;
    rig.Connect(c.rate);
    rig.camera->Faults().silentAfterCommands = 0;  // ended by the reconnect's DTR pulse
    ASSERT_EQ(rig.link->Exchange(3), 0);
    const auto controlWords = rig.HostWritesOf({0x2C, 0x0C});
    const auto close = rig.Only(WireEvent::kClose);
    ASSERT_FALSE(controlWords.empty());
    ASSERT_EQ(close.size(), 1u);
    EXPECT_EQ(close[0].ms, controlWords[0].ms + c.closedAfterMs);
  }
}

TEST(ReadDeadlines, ABlockThatStopsIsRefusedAtLineTimePlus5000Ms) {
  const struct {
    uint32_t rate;
    uint32_t bytesBeforeStop;  // of the second block's 1021
    uint32_t refusedAfterMs;   // from the host's ACK of that block: line time of 1021 bytes
                               // + 5001, then the 250 ms pause before the refusal
  } cases[] = {
      {115200, 0, 88 + 5001 + 250},
      {115200, 500, 88 + 5001 + 250},
      {57600, 1020, 177 + 5001 + 250},
      {9600, 500, 1063 + 5001 + 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " bit/s, " << c.bytesBeforeStop << " bytes");
    LinkRig rig;
    rig.Connect(c.rate);
    rig.camera->Commands().Add(0xF1, [](const emu::CommandRequest&, emu::CameraModel&) {
      emu::CommandReply reply;
      reply.payload.assign(2500, 0x5A);  // three blocks
      return reply;
    });
    rig.camera->Faults().stalledResponses = 1;
    rig.camera->Faults().stalledBlock = 1;
    rig.camera->Faults().stalledBlockBytes = c.bytesBeforeStop;
    ASSERT_EQ(rig.link->Exchange(0xF1), 0);  // the second attempt gets it whole
    EXPECT_EQ(rig.link->Response().size(), 2512u);
    const auto acks = rig.HostWritesOf({0x00, 0x01});
    const auto naks = rig.HostWritesOf({0x00, 0x02});
    ASSERT_GE(acks.size(), 2u);
    ASSERT_EQ(naks.size(), 1u);
    EXPECT_EQ(naks[0].ns, uint64_t{acks[1].ms + c.refusedAfterMs} * emu::kNsPerMs);
  }
}

}  // namespace
}  // namespace kavlo::linktest
