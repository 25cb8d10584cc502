// How long a member takes to give up on a camera that stops answering, in virtual time, held
// against the arithmetic of the link's rules that docs/kavlo.md gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "camera_fixture.h"
#include "kavlo/results.h"

namespace kavlo {
namespace {

// The link's rules, in milliseconds. A timed read gives up when the clock reads more than its
// deadline: 1 ms after the timeout.
constexpr uint64_t kWordTimeout = 5000 + 1;              // a word that does not come
constexpr uint64_t kBrokenBlock = 5000 + 1 + 250 + 250;  // block data that stop, and the NAK pauses
// A reconnect to a camera that does not answer: 100 ms pause, 20 ms DTR pulse, and the beacon's
// 7 bytes at 9600 bit/s (7 ms) plus 250 ms.
constexpr uint64_t kFailedReconnect = 100 + 20 + 7 + 250 + 1;
// A reconnect that succeeds: the same pauses, the beacon, speed request and answer at 9600
// bit/s, the two 100 ms pauses around the rate change, and the opening command.
constexpr uint64_t kReconnect = 100 + 20 + 100 + 100;

class GiveUpTime : public ::testing::Test, protected EmulatedCamera {
 protected:
  void SetUp() override { ASSERT_EQ(ctrl.Connect(TRUE), 0); }

  // Milliseconds of virtual time GetStatus took, and its result.
  double TimeGetStatus(LONG* result) {
    const uint64_t start = world.Clock().NowNs();
    StatusRecord status{};
    *result = ctrl.GetStatus(&status);
    return double(world.Clock().NowNs() - start) / 1e6;
  }
};

TEST_F(GiveUpTime, CameraThatStopsAnsweringFollowsTheLinksArithmetic) {
  struct Row {
    const char* what;
    std::function<void(emu::EngineFaults&)> shape;
    uint64_t timeoutsAndPauses;  // the sum of the rules' timeouts and pauses
    int waits;                   // how many of them: each may end up to 1 ms early, as it counts
                                 // from a millisecond clock reading taken part way through a ms
    double lineSlackMs;          // at most this much more: the bytes on the line
  };
  const Row rows[] = {
      {"silent for good before the answer: one word time-out, a reconnect that fails",
       [](emu::EngineFaults& f) {
         f.silentAfterCommands = 0;
         f.silenceEndsOnWake = false;
       },
       kWordTimeout + kFailedReconnect, 4, 1},
      {"silent for good in the middle of the answer: a broken block, a word time-out, a failed "
       "reconnect",
       [](emu::EngineFaults& f) {
         f.silentAfterCommands = 1;
         f.silenceEndsOnWake = false;
         f.stalledResponses = 1;
         f.stalledBlockBytes = 4;
       },
       kBrokenBlock + kWordTimeout + kFailedReconnect, 7, 10},
      {"every answer breaks off: four broken blocks, no reconnect",
       [](emu::EngineFaults& f) {
         f.stalledResponses = -1;
         f.stalledBlockBytes = 4;
       },
       4 * kBrokenBlock, 12, 20},
      {"silent, awake again after the reconnect, every answer breaks off",
       [](emu::EngineFaults& f) {
         f.silentAfterCommands = 0;
         f.stalledResponses = -1;
         f.stalledBlockBytes = 4;
       },
       kWordTimeout + kReconnect + 4 * kBrokenBlock, 17, 60},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(ctrl.Connect(TRUE), 0);
    row.shape(camera.Faults());
    LONG result = 0;
    const double took = TimeGetStatus(&result);
    EXPECT_EQ(result, RESULT_COMM_FAILED);
    EXPECT_GE(took, double(row.timeoutsAndPauses) - row.waits);
    EXPECT_LE(took, double(row.timeoutsAndPauses) + row.lineSlackMs);
    camera.Faults() = emu::EngineFaults{};
  }
}

}  // namespace
}  // namespace kavlo
