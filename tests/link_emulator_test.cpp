// The emulated world itself, where the link tests rely on it: ports that cannot be opened,
// bytes that do not cross between ends at different rates, and the basic camera answers.
#include <gtest/gtest.h>

#include "kavlo/records.h"
#include "link/big_endian.h"
#include "link_fixture.h"

namespace kavlo::linktest {
namespace {

TEST(LinkEmulator, PortsOpenOnlyWhenPresentAndFree) {
  emu::EmulatedWorld world;
  world.SetAbsent(2);
  auto first = world.MakePort();
  auto second = world.MakePort();
  EXPECT_TRUE(first->Open(1));
  EXPECT_FALSE(second->Open(1));  // in use
  EXPECT_FALSE(second->Open(2));  // absent
  EXPECT_FALSE(second->Open(7));  // no such port
  EXPECT_FALSE(second->IsOpen());
  EXPECT_EQ(world.Log().Only(WireEvent::kOpenFailed).size(), 3u);
  first->Close();
  EXPECT_TRUE(second->Open(1));
}

TEST(LinkEmulator, BytesBetweenEndsAtDifferentRatesAreLost) {
  emu::EmulatedWorld world;
  world.AttachCamera(1);
  auto port = world.MakePort();
  ASSERT_TRUE(port->Open(1));
  PortSettings settings;
  settings.baudRate = 19200;  // the camera wakes at 9600
  ASSERT_TRUE(port->SetSettings(settings));
  port->SetDtr(false);
  port->SetDtr(true);
  world.Clock().Wait(50);
  QueueState queue;
  ASSERT_TRUE(port->GetQueueState(&queue));
  EXPECT_EQ(queue.bytesIn, 0u);
  const auto beacon = world.Log().Only(WireEvent::kCameraBytes);
  ASSERT_EQ(beacon.size(), 1u);
  EXPECT_TRUE(beacon[0].lost);
  EXPECT_EQ(world.Camera(1)->Wakes(), 1u);
}

TEST(LinkEmulator, BasicCommandsAnswerFromTheModel) {
  LinkRig rig;
  emu::BasicModel& model = rig.camera->Model().basic;
  model.stateWords = {0x04010000, 2, 3};
  model.extraWords = {7, 8};
  model.clock = {1999, 12, 31, 23, 59, 58};
  model.identity = {emu::TagItemData::Text(FourCC("vdid"), "X")};
  model.identityCountOverride = 9;  // a count that lies
  rig.Connect();

  auto be32 = [&](size_t offset) { return wire::GetBe32(&rig.link->Response()[offset]); };
  ASSERT_EQ(rig.link->Exchange(3), 0);
  EXPECT_EQ(rig.link->Response().size(), 24u);
  EXPECT_EQ(be32(12), 0x04010000u);
  EXPECT_EQ(be32(20), 3u);
  ASSERT_EQ(rig.link->Exchange(0x44), 0);
  EXPECT_EQ(be32(16), 8u);
  ASSERT_EQ(rig.link->Exchange(0x70), 0);
  EXPECT_EQ(be32(12), 0x00123199u);
  EXPECT_EQ(be32(16), 0x00235958u);
  ASSERT_EQ(rig.link->Exchange(0x78), 0);
  EXPECT_EQ(rig.link->Response().size(), 16u);  // no error: one zero word
  ASSERT_EQ(rig.link->Exchange(1), 0);
  EXPECT_EQ(rig.link->Response().size(), 56u);
  EXPECT_EQ(be32(12), 9u);
  EXPECT_EQ(be32(16), FourCC("vdid"));
  EXPECT_EQ(be32(20), TAG_TEXT);
  EXPECT_EQ(rig.link->Response()[24], 'X');

  model.error = emu::CameraError{{2005, 1, 2, 3, 4, 5}, 77, "jammed"};
  ASSERT_EQ(rig.link->Exchange(0x78), 0);
  EXPECT_EQ(rig.link->Response().size(), 88u);
  EXPECT_EQ(be32(12), 0x00010205u);
  EXPECT_EQ(be32(20), 77u);
  EXPECT_EQ(rig.link->Response()[24], 'j');

  ASSERT_EQ(rig.link->Exchange(0x99), 0);  // unknown to the camera
  EXPECT_EQ(wire::StatusWord(rig.link->Response()), rig.camera->Model().unknownCommandStatus);
}

// A long session keeps only the last messages: the log stays as long as it was set to, the count
// goes on, and marks taken earlier still find what is left after them.
TEST(LinkEmulator, ReceivedLogKeepsTheLastMessagesAndCountsThemAll) {
  LinkRig rig;
  rig.camera->Settings().keptMessages = 3;
  rig.Connect();
  const uint64_t afterConnect = rig.camera->ReceivedCount();
  for (uint16_t code : {0x03, 0x44, 0x70, 0x78, 0x01}) ASSERT_EQ(rig.link->Exchange(code), 0);

  EXPECT_EQ(rig.camera->ReceivedCount(), 6u);  // the opening command and five more
  EXPECT_EQ(rig.camera->ReceivedCodes(), (std::vector<uint16_t>{0x70, 0x78, 0x01}));
  EXPECT_EQ(afterConnect, 1u);
  EXPECT_EQ(rig.camera->ReceivedSince(afterConnect).size(), 3u);  // the first two are forgotten
  EXPECT_EQ(rig.camera->ReceivedSince(5).size(), 1u);
  EXPECT_EQ(rig.camera->ReceivedSince(5)[0], (Bytes{0, 0, 0, 8, 1, 0, 0, 0, 0, 0x01, 0, 0}));
  EXPECT_TRUE(rig.camera->ReceivedSince(6).empty());

  for (int i = 0; i < 4; ++i) {
    rig.link->ClosePort();
    ASSERT_EQ(rig.link->OpenLink(1, 115200), 0);
  }
  EXPECT_EQ(rig.camera->SpeedRequests().size(), 3u);
}

}  // namespace
}  // namespace kavlo::linktest
