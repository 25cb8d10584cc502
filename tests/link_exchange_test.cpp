// The command exchange: repeats after status 12, block failures, and the one reconnect after a
// timeout.
#include <gtest/gtest.h>

#include "link/big_endian.h"
#include "link_fixture.h"

namespace kavlo::linktest {
namespace {

uint16_t StatusOf(SerialLink& link) {
  return wire::StatusWord(link.Response()).value_or(0xFFFF);
}

// The camera's end words, each the last write of an answer.
std::vector<WireEntry> EndWords(LinkRig& rig) {
  std::vector<WireEntry> out;
  for (const WireEntry& e : rig.Only(WireEvent::kCameraBytes))
    if (e.bytes == Bytes{0x00, 0x00}) out.push_back(e);
  return out;
}

TEST(LinkExchange, BusyAnswersAreRepeatedAfter300Ms) {
  const struct {
    int busy;
    uint16_t cameraStatus;
    size_t transfers;
    uint16_t finalStatus;
  } cases[] = {
      {0, 0, 1, 0},
      {2, 0, 3, 0},
      {4, 0, 4, 12},  // the repeats are used up; status 12 is left for the caller
      {0, 5, 1, 5},   // any other status is the caller's business, after one transfer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "busy " << c.busy << " status " << c.cameraStatus);
    LinkRig rig;
    rig.Connect();
    rig.camera->Faults().busyCommands = c.busy;
    if (c.cameraStatus != 0) {
      const uint16_t status = c.cameraStatus;
      rig.camera->Commands().Add(3, [status](const emu::CommandRequest&, emu::CameraModel&) {
        return emu::CommandReply::Status(status);
      });
    }
    ASSERT_EQ(rig.link->Exchange(3), 0);
    EXPECT_EQ(StatusOf(*rig.link), c.finalStatus);
    std::vector<uint16_t> codes(1, 0x92);  // the opening command, then one per transfer
    codes.insert(codes.end(), c.transfers, 3);
    EXPECT_EQ(rig.camera->ReceivedCodes(), codes);

    // Every busy answer is followed by exactly 300 ms of quiet: the next attempt's purge, or
    // the return of the exchange after the last one.
    const auto ends = EndWords(rig);
    const auto purges = rig.Only(WireEvent::kPurge);
    ASSERT_EQ(ends.size(), c.transfers);
    ASSERT_EQ(purges.size(), c.transfers);
    for (size_t i = 0; i + 1 < c.transfers; ++i)
      EXPECT_EQ(purges[i + 1].ns, ends[i].arrivalNs + 300 * emu::kNsPerMs) << i;
    const uint64_t lastAnswer = ends.back().arrivalNs;
    EXPECT_EQ(rig.NowNs(), lastAnswer + (c.finalStatus == 12 ? 300 * emu::kNsPerMs : 0));
  }
}

TEST(LinkExchange, BlockThatNeverArrivesIsRefusedFourTimesWithoutReconnect) {
  LinkRig rig;
  rig.Connect();
  // Every answer stops after its length field.
  rig.camera->Faults().stalledResponses = -1;
  rig.camera->Faults().stalledBlockBytes = 4;
  EXPECT_EQ(rig.link->Exchange(3), RESULT_TIMEOUT);
  EXPECT_TRUE(rig.link->Response().empty());
  EXPECT_TRUE(rig.link->IsOpen());
  EXPECT_TRUE(rig.Only(WireEvent::kClose).empty());
  EXPECT_EQ(rig.camera->ReceivedCommands().size(), 5u);

  // Each attempt: the length field arrives, the 20 bytes behind it do not. The read gives up
  // once its deadline (1 ms of line time plus 5000 ms) has passed; 250 ms later the host
  // refuses the block, and 250 ms after that the next attempt starts.
  const auto nak = rig.HostWritesOf({0x00, 0x02});
  const auto purges = rig.Only(WireEvent::kPurge);
  std::vector<WireEntry> lengthFields;
  for (const WireEntry& e : rig.Only(WireEvent::kCameraBytes))
    if (e.bytes.size() == 4) lengthFields.push_back(e);
  ASSERT_EQ(nak.size(), 4u);
  ASSERT_EQ(lengthFields.size(), 4u);
  ASSERT_EQ(purges.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const uint32_t readStartMs = static_cast<uint32_t>(lengthFields[i].arrivalNs / emu::kNsPerMs);
    EXPECT_EQ(nak[i].ns, uint64_t{readStartMs + 5002 + 250} * emu::kNsPerMs) << i;
    if (i + 1 < 4) {
      EXPECT_EQ(purges[i + 1].ns, nak[i].ns + 250 * emu::kNsPerMs) << i;
    }
  }
  EXPECT_EQ(rig.NowNs(), nak[3].ns + 250 * emu::kNsPerMs);
}

TEST(LinkExchange, BlockThatArrivesOnTheSecondAttemptSucceeds) {
  LinkRig rig;
  rig.camera->Settings().receiveBlockSize = 64;
  rig.Connect();
  rig.camera->Commands().Add(0xF1, [](const emu::CommandRequest&, emu::CameraModel&) {
    return emu::CommandReply{}.Text(
        "a longer answer in three blocks of sixty-two bytes each, "
        "give or take",
        150);
  });
  rig.camera->Faults().stalledResponses = 1;
  rig.camera->Faults().stalledBlock = 1;  // the second block stops half way
  rig.camera->Faults().stalledBlockBytes = 30;
  ASSERT_EQ(rig.link->Exchange(0xF1), 0);
  EXPECT_EQ(rig.link->Response().size(), 162u);
  EXPECT_EQ(rig.HostWritesOf({0x00, 0x02}).size(), 1u);
  EXPECT_EQ(rig.camera->ReceivedCommands().size(), 3u);
}

TEST(LinkExchange, SilentCameraIsReconnectedOnceAtTheNegotiatedRate) {
  LinkRig rig;
  rig.camera->Faults().grantedRate = 57600;
  rig.Connect(115200);
  rig.camera->Faults().silentAfterCommands = 0;  // ends with the DTR pulse of the reconnect
  ASSERT_EQ(rig.link->Exchange(3), 0);
  EXPECT_EQ(rig.link->Response().size(), 24u);
  EXPECT_EQ(rig.link->NegotiatedSpeed(), 57600u);

  // The control word goes unanswered; once the word's deadline has passed (5000 ms, no line
  // time for 2 bytes) the port is closed and the handshake runs again on COM1, asking for the
  // rate negotiated before.
  const auto cw = rig.HostWritesOf({0x2C, 0x0C});
  const auto close = rig.Only(WireEvent::kClose);
  const auto open = rig.Only(WireEvent::kOpen);
  ASSERT_EQ(cw.size(), 2u);
  ASSERT_EQ(close.size(), 1u);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(close[0].ms, cw[0].ms + 5001);
  EXPECT_EQ(open[0].port, 1);
  ASSERT_EQ(rig.camera->SpeedRequests().size(), 2u);
  EXPECT_EQ(rig.camera->SpeedRequests()[1],
            (Bytes{0x5A, 0xA5, 0x55, 0x00, 0x00, 0x00, 0xE1, 0x00, 0x03, 0xFF, 0x03, 0xFF, 0x39}));
  EXPECT_EQ(rig.camera->ReceivedCodes(), (std::vector<uint16_t>{0x92, 0x92, 0x03}));
}

TEST(LinkExchange, CameraThatStaysSilentEndsInATimeoutWithThePortClosed) {
  LinkRig rig;
  rig.Connect();
  rig.camera->Faults().silentAfterCommands = 0;
  rig.camera->Faults().silenceEndsOnWake = false;
  EXPECT_EQ(rig.link->Exchange(3), RESULT_TIMEOUT);
  EXPECT_FALSE(rig.link->IsOpen());
  EXPECT_EQ(rig.Only(WireEvent::kOpen).size(), 1u);  // one reconnect, no more
  EXPECT_EQ(rig.Only(WireEvent::kClose).size(), 2u);
  EXPECT_EQ(rig.link->Exchange(3), RESULT_COMM_FAILED);  // nothing is sent on a closed port
}

// A timeout or a wrong end word that ends a series early is repaired once: the port is closed,
// the handshake runs again, and a second series follows when it succeeds; a second failure is
// not repaired again, and is what the exchange reports.
TEST(LinkExchange, EarlyTimeoutOrWrongEndWordLeadsToOneReconnect) {
  const struct {
    const char* what;
    void (*shape)(emu::CameraEngine&);
    int32_t result;
    std::vector<uint16_t> codes;  // complete commands the camera received
    bool openAfter;               // the reopening succeeded
  } cases[] = {
      {"every answer ends with a non-zero end word",
       [](emu::CameraEngine& c) { c.Faults().endWord = 0x0005; },
       RESULT_PROTOCOL_ERROR,
       {0x92, 0x03, 0x92, 0x03},
       true},
      {"every control word refused",
       [](emu::CameraEngine& c) { c.Faults().refusedControlWords = -1; },
       RESULT_TIMEOUT,
       {0x92},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkRig rig;
    rig.Connect();
    c.shape(*rig.camera);
    EXPECT_EQ(rig.link->Exchange(3), c.result);
    EXPECT_EQ(rig.Only(WireEvent::kOpen).size(), 1u);
    EXPECT_EQ(rig.camera->SpeedRequests().size(), 2u);
    EXPECT_EQ(rig.camera->ReceivedCodes(), c.codes);
    EXPECT_EQ(rig.link->IsOpen(), c.openAfter);
  }
}

TEST(LinkExchange, AWrongEndWordOnceIsRepairedByTheReconnect) {
  LinkRig rig;
  rig.Connect();
  // The first answer to command 3 ends with 00 05, the one after the reconnect with 00 00.
  int answers = 0;
  const emu::CommandHandler state = *rig.camera->Commands().Find(3);
  rig.camera->Commands().Add(3, [&](const emu::CommandRequest& request, emu::CameraModel& model) {
    if (++answers == 1)
      rig.camera->Faults().endWord = 0x0005;
    else
      rig.camera->Faults().endWord.reset();
    return state(request, model);
  });
  EXPECT_EQ(rig.link->Exchange(3), 0);
  EXPECT_EQ(answers, 2);
  EXPECT_EQ(rig.camera->ReceivedCodes(), (std::vector<uint16_t>{0x92, 0x03, 0x92, 0x03}));
  EXPECT_EQ(rig.link->Response().size(), 24u);  // the state words of the second answer
  EXPECT_TRUE(rig.link->IsOpen());
}

TEST(LinkExchange, TimeoutWithoutReconnectEndsAfterOneAttempt) {
  LinkRig rig;
  rig.Connect();
  rig.camera->Faults().silentAfterCommands = 0;
  EXPECT_EQ(rig.link->ExchangeCommand(3, nullptr, 0, rig.link->MessageBuffer(), kMessageBufferSize,
                                      false),
            RESULT_TIMEOUT);
  EXPECT_EQ(rig.HostWritesOf({0x2C, 0x0C}).size(), 1u);
  EXPECT_TRUE(rig.Only(WireEvent::kClose).empty());
}

TEST(LinkExchange, SecondSeriesAfterAReconnectDoesNotReconnectAgain) {
  LinkRig rig;
  rig.Connect();
  // Every control word but the opening command's after the reconnect goes unanswered: the
  // camera falls silent again right after the handshake.
  rig.camera->Faults().silentAfterCommands = 0;
  rig.camera->Commands().Add(0x92, [&rig](const emu::CommandRequest&, emu::CameraModel&) {
    rig.camera->Faults().silentAfterCommands = 1;  // counts this answer, then silence
    return emu::CommandReply::Status(0).Be32(0);
  });
  EXPECT_EQ(rig.link->Exchange(3), RESULT_TIMEOUT);
  EXPECT_EQ(rig.Only(WireEvent::kOpen).size(), 1u);
  EXPECT_EQ(rig.camera->SpeedRequests().size(), 2u);
}

}  // namespace
}  // namespace kavlo::linktest
