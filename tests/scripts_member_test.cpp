// RunApp, GetScriptName and SendReceiveCameraDirect against the emulated camera, in virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "identity_fixture.h"

namespace kavlo {
namespace {

// Builds a reference of kind 1, the kind these calls accept. The struct starts zeroed and the copy
// stops one byte short of the field, so a path that is too long is cut but still ends in a zero.
HostFileRef Ref(const char* path) {
  HostFileRef ref{};
  ref.kind = 1;
  std::strncpy(ref.path, path, sizeof ref.path - 1);
  return ref;
}

class ScriptsRunAppTest : public CameraMemberFixture {};

TEST_F(ScriptsRunAppTest, SendsOnlyTheFileName) {
  const HostFileRef app = Ref("1:FOLDER/APP.BIN");
  LONG param = 99;
  ConnectFirst();
  ASSERT_EQ(ctrl.RunApp(&app, nullptr), 0);
  ASSERT_EQ(ctrl.RunApp(&app, &param), 0);
  // The first four bytes are a big-endian length that leaves itself out: 12 header bytes plus a
  // 16-byte name field make 28, less 4 gives 24. The code 0xB1 stands in bytes 8 and 9.
  // "1:FOLDER/" is dropped, and the 7 characters of APP.BIN are filled up with 9 zeros.
  const std::vector<uint8_t> expected = Concat({{0, 0, 0, 24, 1, 0, 0, 0, 0, 0xB1, 0, 0},
                                                {'A', 'P', 'P', '.', 'B', 'I', 'N'},
                                                std::vector<uint8_t>(9, 0)});
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[0], expected);
  EXPECT_EQ(Sent()[1], expected);  // pParam sends nothing
  EXPECT_EQ(camera.Model().scripts.appsRun, (std::vector<std::string>{"APP.BIN", "APP.BIN"}));

  // A camera status is returned as -101000 minus the status, so 7 becomes -101007.
  camera.Model().scripts.runAppStatus = 7;
  EXPECT_EQ(ctrl.RunApp(&app, nullptr), -101007);
}

TEST_F(ScriptsRunAppTest, UnusableReferencesAreRefusedWithoutARequest) {
  HostFileRef wrongKind = Ref("1:APP.BIN");
  wrongKind.kind = 2;
  // One reference has no name after the last slash, one has 12 characters before the dot where 8.3
  // names allow 8, and one has a good path but the wrong kind.
  const HostFileRef refs[] = {Ref("1:FOLDER/"), Ref("1:NOT8DOT3NAME.BIN"), wrongKind};
  LONG param = 0;
  // Null pointers are judged before the link is touched, unlike the references further down, so
  // not even a connect may go out.
  EXPECT_EQ(ctrl.RunApp(nullptr, nullptr), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.RunApp(nullptr, &param), RESULT_INVALID_ARG);
  char name[32];
  EXPECT_EQ(ctrl.GetScriptName(nullptr, name), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.GetScriptName(&refs[0], nullptr), RESULT_INVALID_ARG);
  EXPECT_TRUE(NothingSent());

  // A reference is judged while the request is built, once the link is up: the connect comes
  // first, and neither request goes out.
  for (const HostFileRef& ref : refs) {
    SCOPED_TRACE(ref.path);
    EXPECT_EQ(ctrl.RunApp(&ref, nullptr), RESULT_INVALID_ARG);
    EXPECT_EQ(ctrl.GetScriptName(&ref, name), RESULT_INVALID_ARG);
  }
  EXPECT_EQ(world.OpenPorts(), std::vector<int>{1});
  // The connect sends commands of its own, so this looks for the two request codes instead of
  // expecting silence.
  for (uint16_t code : SentCodes()) {
    EXPECT_NE(code, 0xB1);
    EXPECT_NE(code, 0xB6);
  }

  // Without a camera the connect result comes before the reference is looked at.
  emu::EmulatedWorld empty;
  // With ports 1 to 6 all absent the search for a camera finds nothing. The world is declared
  // before the control that is given its ports and clock, and so outlives it.
  for (int port = 1; port <= 6; ++port) empty.SetAbsent(port);
  CKavloCtrl lonely(empty.Ports(), &empty.Clock());
  for (const HostFileRef& ref : refs) {
    SCOPED_TRACE(ref.path);
    EXPECT_EQ(lonely.RunApp(&ref, nullptr), RESULT_NO_CAMERA);
    EXPECT_EQ(lonely.GetScriptName(&ref, name), RESULT_NO_CAMERA);
  }
}

class ScriptsNameTest : public CameraMemberFixture {};

TEST_F(ScriptsNameTest, ReadsAtMost31Characters) {
  struct Row {
    std::string cameraName;
    std::string expected;
  };
  const Row rows[] = {
      {"Slide show", "Slide show"},
      {std::string(40, 's'), std::string(31, 's')},  // 40 characters, no zero byte
      {"", ""},
  };
  const HostFileRef file = Ref("1:SCRIPTS/SHOW.CSM");
  ConnectFirst();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cameraName);
    // The emulated camera looks names up by the bare file name, without the drive and folder of
    // the reference.
    camera.Model().scripts.scriptNames["SHOW.CSM"] = row.cameraName;
    char name[40];
    // The filler shows exactly which bytes the call wrote: 32 of the 40 change and the last 8 keep
    // 0x7E.
    std::memset(name, 0x7E, sizeof name);
    ASSERT_EQ(ctrl.GetScriptName(&file, name), 0);
    EXPECT_EQ(std::string(name), row.expected);
    // The whole 32-byte field is defined, not just the text: "Slide show" has 10 characters and is
    // followed by 22 zeros. The 40-character name is cut to 31 so that a final zero still fits.
    EXPECT_EQ(std::string(name, 32), row.expected + std::string(32 - row.expected.size(), '\0'));
    EXPECT_EQ(std::string(name + 32, 8), std::string(8, '\x7E'));  // nothing past 32 bytes
    // Here four more bytes stand between the header and the name field: 12 + 4 + 16 = 32 bytes,
    // less the length field itself gives 28.
    EXPECT_EQ(Sent().back(), Concat({{0, 0, 0, 28, 1, 0, 0, 0, 0, 0xB6, 0, 0},
                                     {0, 0, 0, 1},
                                     {'S', 'H', 'O', 'W', '.', 'C', 'S', 'M'},
                                     std::vector<uint8_t>(8, 0)}));
  }
}

TEST_F(ScriptsNameTest, RefusedOrShortAnswersWriteNothing) {
  const HostFileRef file = Ref("1:NONE.CSM");
  char name[32];
  std::memset(name, 0x7E, sizeof name);
  EXPECT_EQ(ctrl.GetScriptName(&file, name), -101004);  // the camera knows no such file
  Answer(0xB6, 0, {0, 0});                              // stops before the name
  EXPECT_EQ(ctrl.GetScriptName(&file, name), RESULT_BAD_RESPONSE);
  // Neither the camera's refusal nor the cut-off answer may touch the caller's buffer, not even to
  // put an empty string there.
  EXPECT_EQ(std::string(name, 32), std::string(32, '\x7E'));
}

class ScriptsDirectTest : public CameraMemberFixture {
 protected:
  // Command 0x99 is answered with a 16-byte payload: messageLength 24, 28 bytes in all.
  void SetUp() override {
    std::vector<uint8_t> payload(16);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(0xC0 + i);
    Answer(0x99, 0, payload);
    PutRequest(0x99);
  }
  // Builds a complete 16-byte request as the caller of the direct interface must supply it: length
  // 12, which leaves out its own four bytes, the code in big-endian order in bytes 8 and 9, and
  // four bytes of data.
  void PutRequest(uint16_t code) {
    request = {0, 0, 0, 12, 1, 0, 0, 0, uint8_t(code >> 8), uint8_t(code), 0, 0, 1, 2, 3, 4};
  }
  std::vector<uint8_t> request;
};

TEST_F(ScriptsDirectTest, CopiesTheAnswerUpToTheCapacity) {
  struct Row {
    LONG capacity;
    LONG sizeAfter;
  };
  // receiveSize is the capacity going in and the number of bytes copied coming out, the smaller of
  // the capacity and 28. An answer cut to 10 bytes, or to none, still counts as success, so the
  // caller has to compare the sizes itself.
  const Row rows[] = {{100, 28}, {28, 28}, {10, 10}, {0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.capacity);
    LONG sendSize = LONG(request.size());
    LONG receiveSize = row.capacity;
    std::vector<uint8_t> receive(128, 0xEE);
    ASSERT_EQ(ctrl.SendReceiveCameraDirect(&sendSize, request.data(), &receiveSize, receive.data()),
              0);
    EXPECT_EQ(camera.ReceivedCommands().back(), request);  // sent unchanged
    EXPECT_EQ(receiveSize, row.sizeAfter);
    std::vector<uint8_t> answer = {0, 0, 0, 24, 1, 0, 0, 0, 0, 0x99, 0, 0};
    for (int i = 0; i < 16; ++i) answer.push_back(uint8_t(0xC0 + i));
    // Every byte is checked, so anything written past the reported size shows as a lost 0xEE.
    for (size_t i = 0; i < receive.size(); ++i) {
      EXPECT_EQ(receive[i], i < size_t(row.sizeAfter) ? answer[i] : 0xEE) << i;
    }
  }
}

TEST_F(ScriptsDirectTest, ACameraStatusCopiesNothing) {
  ConnectFirst();
  struct Row {
    uint16_t status;
    int busyCommands;
    int32_t result;
    size_t transfers;
  };
  // Status 5 ends the call after one transfer. In the busy case with status 12 the same request
  // goes out four times before the call returns -101012.
  const Row rows[] = {{5, 0, -101005, 1}, {12, 4, -101012, 4}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    Answer(0x99, row.status);
    camera.Faults().busyCommands = row.busyCommands;
    // Sent() keeps growing over the rows, so only the difference belongs to this call.
    const size_t before = Sent().size();
    LONG sendSize = LONG(request.size());
    LONG receiveSize = 64;
    std::vector<uint8_t> receive(64, 0xEE);
    EXPECT_EQ(ctrl.SendReceiveCameraDirect(&sendSize, request.data(), &receiveSize, receive.data()),
              row.result);
    EXPECT_EQ(Sent().size() - before, row.transfers);
    // On a camera status receiveSize keeps the capacity passed in, so it must not be read as a
    // count of received bytes.
    EXPECT_EQ(receiveSize, 64);
    EXPECT_EQ(receive, std::vector<uint8_t>(64, 0xEE));
  }
}

TEST_F(ScriptsDirectTest, RefusesSizesItCannotHonour) {
  std::vector<uint8_t> receive(16, 0xEE);
  struct Row {
    LONG sendSize;
    LONG receiveSize;
  };
  // 32768 is one more than a signed 16-bit value can hold. 65536 + 16 would turn into a plausible
  // 16 if it were cut to 16 bits. The request buffer holds only 16 bytes, so these sizes must be
  // refused before anything is read from it.
  const Row rows[] = {{16, -1}, {32768, 16}, {65536 + 16, 16}, {-1, 16}};
  for (const Row& row : rows) {
    LONG sendSize = row.sendSize;
    LONG receiveSize = row.receiveSize;
    EXPECT_EQ(ctrl.SendReceiveCameraDirect(&sendSize, request.data(), &receiveSize, receive.data()),
              RESULT_INVALID_ARG);
    EXPECT_EQ(receiveSize, row.receiveSize);
  }
  // Both sizes are valid here, so in each call below the null pointer alone accounts for the
  // refusal.
  LONG sendSize = 16, receiveSize = 16;
  EXPECT_EQ(ctrl.SendReceiveCameraDirect(nullptr, request.data(), &receiveSize, receive.data()),
            RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.SendReceiveCameraDirect(&sendSize, nullptr, &receiveSize, receive.data()),
            RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.SendReceiveCameraDirect(&sendSize, request.data(), nullptr, receive.data()),
            RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.SendReceiveCameraDirect(&sendSize, request.data(), &receiveSize, nullptr),
            RESULT_INVALID_ARG);
  EXPECT_TRUE(NothingSent());
  EXPECT_EQ(receive, std::vector<uint8_t>(16, 0xEE));
}

TEST_F(ScriptsDirectTest, AFailedExchangeDropsTheLink) {
  // Connecting first makes the failure come from the exchange itself and not from the search for a
  // camera.
  ConnectFirst();
  SilenceAfter(0);
  LONG sendSize = LONG(request.size()), receiveSize = 16;
  std::vector<uint8_t> receive(16, 0xEE);
  EXPECT_EQ(ctrl.SendReceiveCameraDirect(&sendSize, request.data(), &receiveSize, receive.data()),
            RESULT_COMM_FAILED);
  // After a failed exchange no port stays open, and the caller's buffer is as it was before the
  // call.
  EXPECT_TRUE(world.OpenPorts().empty());
  EXPECT_EQ(receive, std::vector<uint8_t>(16, 0xEE));
}

}  // namespace
}  // namespace kavlo
