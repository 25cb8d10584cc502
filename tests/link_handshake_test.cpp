// Link establishment: the speed request on the wire, the beacon and its second chance, the rate
// the camera grants, the answer's values, and every way the handshake fails.
#include <gtest/gtest.h>

#include "link_fixture.h"

namespace kavlo::linktest {
namespace {

TEST(LinkHandshake, SpeedRequestBytesAndTheRateSwitch) {
  const struct {
    uint32_t speed;
    Bytes request;
  } cases[] = {
      {115200, {0x5A, 0xA5, 0x55, 0x00, 0x00, 0x01, 0xC2, 0x00, 0x03, 0xFF, 0x03, 0xFF, 0x1B}},
      {9600, {0x5A, 0xA5, 0x55, 0x00, 0x00, 0x00, 0x25, 0x80, 0x03, 0xFF, 0x03, 0xFF, 0xFD}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    LinkRig rig;
    ASSERT_EQ(rig.link->OpenLink(1, c.speed), 0);
    EXPECT_TRUE(rig.link->IsOpen());
    EXPECT_EQ(rig.link->PortNumber(), 1);
    EXPECT_EQ(rig.link->NegotiatedSpeed(), c.speed);
    EXPECT_EQ(rig.link->CurrentBaudRate(), c.speed);
    EXPECT_EQ(rig.link->SendBlockSize(), 1023);
    EXPECT_EQ(rig.link->ReceiveBlockSize(), 1023);

    // The request goes out right after the beacon has arrived (DTR high at 120 ms, 7 bytes at
    // 9600); the port is switched 100 ms after the answer, the opening command follows 100 ms
    // after that.
    const auto writes = rig.Only(WireEvent::kHostBytes);
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes, c.request);
    EXPECT_EQ(writes[0].ns, 120 * emu::kNsPerMs + 7 * ByteNs(9600));
    const auto answer = rig.Only(WireEvent::kCameraBytes)[1];
    ASSERT_EQ(answer.bytes.size(), 10u);
    const uint64_t answered = answer.arrivalNs;
    const auto rates = rig.Only(WireEvent::kHostRate);
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_EQ(rates[0].value, 9600u);
    EXPECT_EQ(rates[1].value, c.speed);
    EXPECT_EQ(rates[1].ns, answered + 100 * emu::kNsPerMs);
    EXPECT_EQ(writes[1].bytes, (Bytes{0x2C, 0x18}));  // the opening command's control word
    EXPECT_EQ(writes[1].ns, answered + 200 * emu::kNsPerMs);
    EXPECT_EQ(rig.camera->ReceivedCodes(), std::vector<uint16_t>{0x92});
    EXPECT_EQ(rig.camera->ReceivedCommands()[0],
              (Bytes{0x00, 0x00, 0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x00, 0x92, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x55, 0x55, 0x55, 0x55}));
  }
}

TEST(LinkHandshake, WrongFirstBeaconGetsASecondLineReset) {
  LinkRig rig;
  rig.camera->Faults().wrongBeacons = 1;
  ASSERT_EQ(rig.link->OpenLink(1, 115200), 0);
  EXPECT_EQ(rig.camera->Wakes(), 2u);
  // The wrong beacon is complete at 127.29 ms; 250 ms later the line is reset again.
  const auto low = rig.Only(WireEvent::kDtrLow);
  const auto high = rig.Only(WireEvent::kDtrHigh);
  ASSERT_EQ(low.size(), 2u);
  ASSERT_EQ(high.size(), 2u);
  const uint64_t beaconDone = 120 * emu::kNsPerMs + 7 * ByteNs(9600);
  EXPECT_EQ(low[1].ns, beaconDone + 250 * emu::kNsPerMs);
  EXPECT_EQ(high[1].ns, beaconDone + 270 * emu::kNsPerMs);
  // Port setup, one purge per line reset, and the opening command's exchange.
  EXPECT_EQ(rig.Only(WireEvent::kPurge).size(), 4u);
}

TEST(LinkHandshake, CameraThatGrantsAnotherRateIsFollowed) {
  LinkRig rig;
  rig.camera->Faults().grantedRate = 57600;
  rig.camera->Settings().sendBlockSize = 512;
  rig.camera->Settings().receiveBlockSize = 256;
  ASSERT_EQ(rig.link->OpenLink(1, 115200), 0);
  EXPECT_EQ(rig.link->NegotiatedSpeed(), 57600u);
  EXPECT_EQ(rig.link->CurrentBaudRate(), 57600u);
  EXPECT_EQ(rig.link->SendBlockSize(), 512);
  EXPECT_EQ(rig.link->ReceiveBlockSize(), 256);
  EXPECT_EQ(rig.world.Line(1)->HostRate(), 57600u);
  ASSERT_EQ(rig.link->Exchange(3), 0);
}

TEST(LinkHandshake, OpeningCommandRefusedStillLeavesTheLinkUp) {
  LinkRig rig;
  rig.camera->Model().openingStatus = 7;
  EXPECT_EQ(rig.link->OpenLink(1, 115200), 0);
  EXPECT_TRUE(rig.link->IsOpen());
  EXPECT_EQ(rig.camera->ReceivedCodes().size(), 1u);  // answered once, not repeated
}

// The answer's values decide every deadline and block of the link; values it cannot work with
// fail the handshake. The limits themselves are accepted.
TEST(LinkHandshake, SpeedAnswerValuesAreChecked) {
  const struct {
    const char* what;
    uint32_t rate;
    uint16_t sendBlockSize;
    uint16_t receiveBlockSize;
    int32_t expected;
  } cases[] = {
      {"rate 0", 0, 1023, 1023, RESULT_COMM_FAILED},
      {"send block too large for 10 bits", 115200, 1026, 1023, RESULT_COMM_FAILED},
      {"send block without data", 115200, 2, 1023, RESULT_COMM_FAILED},
      {"receive block without room for the length field", 115200, 1023, 6, RESULT_COMM_FAILED},
      {"largest send block", 115200, 1025, 1023, 0},
      {"smallest blocks", 115200, 3, 7, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkRig rig;
    rig.camera->Faults().grantedRate = c.rate;
    rig.camera->Settings().sendBlockSize = c.sendBlockSize;
    rig.camera->Settings().receiveBlockSize = c.receiveBlockSize;
    EXPECT_EQ(rig.link->OpenLink(1, 115200), c.expected);
    EXPECT_EQ(rig.link->IsOpen(), c.expected == 0);
    if (c.expected == 0) {
      EXPECT_EQ(rig.link->Exchange(1), 0);
      EXPECT_EQ(rig.link->Response().size(), rig.camera->Model().basic.identity.size() * 40 + 16);
    } else {
      EXPECT_EQ(rig.Only(WireEvent::kClose).size(), 1u);
      EXPECT_TRUE(rig.camera->ReceivedCommands().empty());
    }
  }
}

TEST(LinkHandshake, EveryFailureClosesThePort) {
  const struct {
    const char* what;
    void (*shape)(LinkRig&);
    size_t speedRequests;
  } cases[] = {
      {"nobody on the line",
       [](LinkRig& r) {
         r.world.Line(1)->DetachCamera();
         r.camera = nullptr;
       },
       0},
      {"wrong beacon twice", [](LinkRig& r) { r.camera->Faults().wrongBeacons = 2; }, 0},
      {"speed request ignored", [](LinkRig& r) { r.camera->Faults().ignoredSpeedRequests = 1; }, 1},
      {"new rate refused by the port",
       [](LinkRig& r) { r.world.Line(1)->refusedRates.insert(115200); }, 1},
      {"opening command never acknowledged",
       [](LinkRig& r) { r.camera->Faults().silentAfterCommands = 0; }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkRig rig;
    c.shape(rig);
    EXPECT_EQ(rig.link->OpenLink(1, 115200), RESULT_COMM_FAILED);
    EXPECT_FALSE(rig.link->IsOpen());
    EXPECT_EQ(rig.Only(WireEvent::kOpen).size(), 1u);  // no reconnect inside the handshake
    EXPECT_EQ(rig.Only(WireEvent::kClose).size(), 1u);
    if (rig.camera) {
      EXPECT_EQ(rig.camera->SpeedRequests().size(), c.speedRequests);
    }
  }
}

TEST(LinkHandshake, AbsentPortFailsWithoutDelay) {
  LinkRig rig(0, false);
  rig.world.SetAbsent(1);
  EXPECT_EQ(rig.link->OpenLink(1, 115200), RESULT_COMM_FAILED);
  EXPECT_EQ(rig.NowNs(), 0u);
  EXPECT_EQ(rig.link->PortNumber(), 1);
  ASSERT_EQ(rig.Log().size(), 1u);
  EXPECT_EQ(rig.Log()[0].event, WireEvent::kOpenFailed);
}

}  // namespace
}  // namespace kavlo::linktest
