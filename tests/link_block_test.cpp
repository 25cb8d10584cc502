// Block transfer: framing of commands and responses at the block boundaries, a refused control
// word, and responses whose length field cannot be trusted.
#include <gtest/gtest.h>

#include <memory>

#include "link/big_endian.h"
#include "link_fixture.h"

namespace kavlo::linktest {
namespace {

constexpr uint16_t kTestCode = 0x00F0;  // a command only these tests' camera knows

// A complete command message of `length` bytes (header included) with a counting body.
Bytes CommandOf(uint32_t length, uint16_t code = kTestCode) {
  Bytes m(length);
  for (uint32_t i = 12; i < length; ++i) m[i] = static_cast<uint8_t>(i * 7);
  wire::BuildCommandHeader(m.data(), length, code);
  return m;
}

// Installs a handler for kTestCode whose answer is `total` bytes long, header included.
void AnswerWithTotal(emu::CameraEngine& camera, uint32_t total) {
  camera.Commands().Add(kTestCode, [total](const emu::CommandRequest&, emu::CameraModel&) {
    emu::CommandReply reply;
    for (uint32_t i = 12; i < total; ++i) reply.payload.push_back(static_cast<uint8_t>(i * 13));
    return reply;
  });
}

// Words of one direction that are control words (0x2000 set, top bits clear), in order.
std::vector<uint16_t> ControlWords(LinkRig& rig, WireEvent direction) {
  std::vector<uint16_t> words;
  for (const WireEntry& e : rig.Only(direction)) {
    if (e.bytes.size() != 2) continue;
    const uint16_t w = wire::GetBe16(e.bytes.data());
    if ((w & 0xE000) == 0x2000) words.push_back(w);
  }
  return words;
}

TEST(LinkBlock, BareCommandAndItsAnswerOnTheWire) {
  LinkRig rig;
  rig.Connect();
  ASSERT_EQ(rig.link->Exchange(0x78), 0);
  std::vector<std::pair<WireEvent, Bytes>> wire;
  for (const WireEntry& e : rig.Log())
    if (e.event == WireEvent::kHostBytes || e.event == WireEvent::kCameraBytes)
      wire.emplace_back(e.event, e.bytes);
  const std::vector<std::pair<WireEvent, Bytes>> expected = {
      {WireEvent::kHostBytes, {0x2C, 0x0C}},
      {WireEvent::kCameraBytes, {0x00, 0x01}},
      {WireEvent::kHostBytes, {0, 0, 0, 8, 1, 0, 0, 0, 0, 0x78, 0, 0}},
      {WireEvent::kHostBytes, {0x00, 0x00}},
      {WireEvent::kCameraBytes, {0x2C, 0x10}},
      {WireEvent::kHostBytes, {0x00, 0x01}},
      {WireEvent::kCameraBytes, {0, 0, 0, 12, 1, 0, 0, 0, 0, 0x78, 0, 0, 0, 0, 0, 0}},
      {WireEvent::kCameraBytes, {0x00, 0x00}},
  };
  EXPECT_EQ(wire, expected);
  EXPECT_EQ(Bytes(rig.link->Response().begin(), rig.link->Response().end()), expected[6].second);
}

TEST(LinkBlock, CommandSizesAtTheBlockBoundaries) {
  const struct {
    uint16_t sendBlockSize;
    uint32_t length;
    std::vector<uint16_t> controlWords;
  } cases[] = {
      {1023, 1021, {0x2FFD}},
      {1023, 1022, {0x27FD, 0x2801}},
      {1023, 2043, {0x27FD, 0x23FD, 0x2801}},
      {100, 12, {0x2C0C}},
      {100, 197, {0x2462, 0x2062, 0x2801}},  // 98 + 98 + 1
      {3, 13, {}},                           // one data byte a block: checked by count below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sendBlockSize << "/" << c.length);
    LinkRig rig;
    rig.camera->Settings().sendBlockSize = c.sendBlockSize;
    rig.Connect();
    AnswerWithTotal(*rig.camera, 12);
    const Bytes message = CommandOf(c.length);
    ASSERT_EQ(rig.link->Exchange(kTestCode, message.data(), static_cast<int32_t>(message.size())),
              0);
    const auto words = ControlWords(rig, WireEvent::kHostBytes);
    if (!c.controlWords.empty()) {
      EXPECT_EQ(words, c.controlWords);
    } else {
      EXPECT_EQ(words.size(), c.length);
      EXPECT_EQ(words.front(), 0x2401);
      EXPECT_EQ(words.back(), 0x2801);
    }
    EXPECT_EQ(rig.HostWritesOf({0x00, 0x00}).size(), 1u);  // one end word, after the last block
    ASSERT_EQ(rig.camera->ReceivedCommands().size(), 2u);
    EXPECT_EQ(rig.camera->ReceivedCommands()[1], message);
  }
}

TEST(LinkBlock, LongestCommandGoesOutWholeAndLongerOnesAreRefused) {
  LinkRig rig;
  rig.Connect();
  AnswerWithTotal(*rig.camera, 12);
  const Bytes longest = CommandOf(32767);
  ASSERT_EQ(rig.link->Exchange(kTestCode, longest.data(), 32767), 0);
  EXPECT_EQ(rig.camera->ReceivedCommands().back(), longest);
  EXPECT_EQ(ControlWords(rig, WireEvent::kHostBytes).size(), 33u);  // 32 x 1021 + 95

  rig.world.Log().Clear();
  const Bytes tooLong = CommandOf(32768);
  EXPECT_EQ(rig.link->Exchange(kTestCode, tooLong.data(), 32768), RESULT_COMM_FAILED);
  EXPECT_EQ(rig.link->Exchange(kTestCode, tooLong.data(), -1), RESULT_COMM_FAILED);
  EXPECT_TRUE(rig.Log().empty());
  EXPECT_TRUE(rig.link->Response().empty());
}

TEST(LinkBlock, ResponseSizesAtTheBlockBoundaries) {
  const struct {
    uint16_t receiveBlockSize;
    uint32_t total;
    size_t blocks;
  } cases[] = {
      {1023, 1021, 1}, {1023, 1022, 2}, {1023, 2042, 2}, {1023, 2043, 3}, {1023, 65535, 65},
      {7, 12, 3},      {7, 26, 6},      {64, 62, 1},     {64, 63, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.receiveBlockSize << "/" << c.total);
    LinkRig rig;
    rig.camera->Settings().receiveBlockSize = c.receiveBlockSize;
    rig.Connect();
    AnswerWithTotal(*rig.camera, c.total);
    ASSERT_EQ(rig.link->Exchange(kTestCode), 0);
    const auto camera = rig.world.Log().AllBytes(WireEvent::kCameraBytes);
    ASSERT_EQ(rig.link->Response().size(), c.total);
    EXPECT_EQ(ControlWords(rig, WireEvent::kCameraBytes).size(), c.blocks);
    EXPECT_EQ(rig.HostWritesOf({0x00, 0x01}).size(), c.blocks);  // one ACK per camera block
    for (uint32_t i = 12; i < c.total; ++i)
      ASSERT_EQ(rig.link->Response()[i], static_cast<uint8_t>(i * 13)) << i;
  }
}

TEST(LinkBlock, RefusedControlWordIsSentAgainAfter250Ms) {
  LinkRig rig;
  rig.Connect();
  rig.camera->Faults().refusedControlWords = 1;
  ASSERT_EQ(rig.link->Exchange(3), 0);
  const auto sent = rig.HostWritesOf({0x2C, 0x0C});
  ASSERT_EQ(sent.size(), 2u);
  const auto answers = rig.Only(WireEvent::kCameraBytes);
  ASSERT_GE(answers.size(), 2u);
  EXPECT_EQ(answers[0].bytes, (Bytes{0x00, 0x02}));
  EXPECT_EQ(answers[1].bytes, (Bytes{0x00, 0x01}));
  EXPECT_EQ(sent[1].ns, answers[0].arrivalNs + 250 * emu::kNsPerMs);
  EXPECT_EQ(rig.link->Response().size(), 24u);
}

TEST(LinkBlock, ControlWordRefusedTwiceIsATimeout) {
  LinkRig rig;
  rig.Connect();
  rig.camera->Faults().refusedControlWords = 2;
  const int32_t r = rig.link->ExchangeCommand(3, nullptr, 0, rig.link->MessageBuffer(),
                                              kMessageBufferSize, false);
  EXPECT_EQ(r, RESULT_TIMEOUT);
  EXPECT_EQ(rig.HostWritesOf({0x2C, 0x0C}).size(), 2u);
  EXPECT_TRUE(rig.link->IsOpen());  // no reconnect asked for
}

// A word other than 00 00 after a single-block answer is a broken protocol, not a timeout: it is
// reported as soon as the word is read, and the answer is not kept.
TEST(LinkBlock, NonZeroEndWordIsAProtocolError) {
  LinkRig rig;
  rig.Connect();
  rig.camera->Faults().endWord = 0x0005;
  const uint32_t start = rig.NowMs();
  EXPECT_EQ(rig.link->ExchangeCommand(3, nullptr, 0, rig.link->MessageBuffer(), kMessageBufferSize,
                                      false),
            RESULT_PROTOCOL_ERROR);
  EXPECT_LT(rig.NowMs() - start, 10u);  // no wait for a word that did come
  EXPECT_TRUE(rig.link->Response().empty());
  EXPECT_EQ(rig.HostWritesOf({0x00, 0x02}).size(), 0u);  // no refusal word either
}

// Each camera control word must announce the block the host reads after it. A camera that sends
// blocks of another size than it negotiated is refused at its first wrong control word, before
// any wait: read on, its control words would land among the data (blocks longer than announced)
// or the host would wait for bytes that never come (shorter ones). Only the low 10 bits of the
// length can be compared, so a camera with blocks of more than 1023 bytes still gets through.
TEST(LinkBlock, BlocksOfAnotherSizeThanNegotiatedAreAProtocolError) {
  const struct {
    const char* what;
    uint16_t receiveBlockSize;
    std::optional<uint16_t> blockDataSize;
    int32_t expected;
  } cases[] = {
      {"two bytes longer", 1023, 1023, RESULT_PROTOCOL_ERROR},
      {"one byte longer", 1023, 1022, RESULT_PROTOCOL_ERROR},
      {"shorter", 1023, 500, RESULT_PROTOCOL_ERROR},
      {"as negotiated", 1023, std::nullopt, 0},
      {"4094 bytes, as negotiated", 4096, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkRig rig;
    rig.camera->Settings().receiveBlockSize = c.receiveBlockSize;
    rig.Connect();
    AnswerWithTotal(*rig.camera, 9000);
    rig.camera->Faults().blockDataSize = c.blockDataSize;
    const uint32_t start = rig.NowMs();
    EXPECT_EQ(rig.link->ExchangeCommand(kTestCode, nullptr, 0, rig.link->MessageBuffer(),
                                        kMessageBufferSize, false),
              c.expected);
    if (c.expected != 0) {
      EXPECT_TRUE(rig.link->Response().empty());
      EXPECT_LT(rig.NowMs() - start, 100u);  // no read waited for its time-out
      continue;
    }
    ASSERT_EQ(rig.link->Response().size(), 9000u);
    for (uint32_t i = 12; i < 9000; ++i)
      ASSERT_EQ(rig.link->Response()[i], static_cast<uint8_t>(i * 13)) << i;
  }
}

// A length field the buffer cannot hold ends the exchange before a byte of the body is stored:
// no retry, no reconnect, no refusal word, and no response to read.
TEST(LinkBlock, ResponseLongerThanTheBufferIsNeverStored) {
  const struct {
    const char* what;
    uint32_t total;                       // the answer actually sent
    std::optional<uint32_t> lengthField;  // what it announces, when it lies
  } cases[] = {
      {"65536 bytes", 65536, std::nullopt},
      {"70012 bytes", 70012, std::nullopt},
      {"length field wraps when 4 is added", 24, 0xFFFFFFFFu},
      {"length field past the buffer", 24, 65536u},
      {"shorter than its own header", 24, 4u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkRig rig;
    rig.Connect();
    AnswerWithTotal(*rig.camera, c.total);
    rig.camera->Faults().lengthField = c.lengthField;
    EXPECT_EQ(rig.link->Exchange(kTestCode), RESULT_READ_FAILED);
    EXPECT_TRUE(rig.link->Response().empty());
    EXPECT_EQ(rig.camera->ReceivedCommands().size(), 2u);  // the opening command and this one
    EXPECT_TRUE(rig.HostWritesOf({0x00, 0x02}).empty());
    EXPECT_TRUE(rig.Only(WireEvent::kClose).empty());
    // The link still works for the next command.
    rig.camera->Faults().lengthField.reset();
    EXPECT_EQ(rig.link->Exchange(3), 0);
  }
}

TEST(LinkBlock, ResponseIsBoundByTheCallersCapacity) {
  const struct {
    uint32_t total;
    int32_t expected;
  } cases[] = {{32, 0}, {33, RESULT_READ_FAILED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    LinkRig rig;
    rig.Connect();
    AnswerWithTotal(*rig.camera, c.total);
    // Exactly 32 bytes on the heap, so that a write past them is caught by the sanitizer too.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[32]);
    std::fill_n(buffer.get(), 32, 0xEE);
    EXPECT_EQ(rig.link->ExchangeCommand(kTestCode, nullptr, 0, buffer.get(), 32, true), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(buffer[31], static_cast<uint8_t>(31 * 13));
    } else {
      for (int i = 4; i < 32; ++i) EXPECT_EQ(buffer[i], 0xEE) << i;
    }
  }
}

}  // namespace
}  // namespace kavlo::linktest
