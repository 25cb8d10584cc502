// Win32SerialPort against a pseudo-terminal that Wine maps to COM1, with an echo peer on the
// master side (tests/win32/peer/pty_echo.cpp, started by tools/wine-tests.sh): opening, settings,
// the calls of the line reset, bytes both ways, the waits, timed-out reads and the link's timed
// primitives on top.
#include <cstring>
#include <vector>

#include "check.h"
#include "kavlo/clock.h"
#include "kavlo/ports.h"
#include "kavlo/results.h"
#include "link/port_names.h"
#include "link/serial_link.h"
#include "link/win32_serial_port.h"

namespace {

using kavlo::PortOpenResult;
using kavlo::PortOpenStatus;
using kavlo::PortSettings;
using kavlo::PortTimeouts;
using kavlo::QueueState;
using kavlo::RealClock;
using kavlo::Win32SerialPort;

constexpr int kPtyPort = 1;     // mapped to the pty by the script
constexpr int kAbsentPort = 8;  // mapped to nothing

// The timeouts the link applies at every line reset.
PortTimeouts LinkTimeouts() {
  PortTimeouts t;
  t.readIntervalTimeout = 0xFFFF;
  t.readTotalTimeoutMultiplier = 1;
  t.readTotalTimeoutConstant = 200;
  t.writeTotalTimeoutMultiplier = 0;
  t.writeTotalTimeoutConstant = 200;
  return t;
}

// Opens the pty port ready for traffic: 115200 8N1, link timeouts, both queues empty.
bool OpenReady(Win32SerialPort& port) {
  PortSettings settings;
  settings.baudRate = 115200;
  return port.Open(kPtyPort) && port.SetSettings(settings) && port.SetTimeouts(LinkTimeouts()) &&
         port.Purge();
}

// Reads exactly `count` bytes within `limitMs`, waiting through WaitForInput.
std::vector<uint8_t> ReadExactly(Win32SerialPort& port, uint32_t count, uint32_t limitMs) {
  std::vector<uint8_t> data(count);
  uint32_t received = 0;
  const uint32_t until = RealClock().NowMs() + limitMs;
  while (received < count && kavlo::DeadlinePassed(until, RealClock().NowMs())) {
    port.WaitForInput(until);
    uint32_t got = 0;
    if (!port.Read(data.data() + received, count - received, &got)) break;
    received += got;
  }
  data.resize(received);
  return data;
}

// CPU time (user and kernel) of this process in milliseconds.
uint64_t ProcessCpuMs() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto ms = [](const FILETIME& t) {
    return ((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 10000u;
  };
  return ms(kernel) + ms(user);
}

TEST_CASE(DeviceNamesFollowThePortTable) {
  CHECK(kavlo::Win32PortDeviceName(1) == "\\\\.\\COM1");
  CHECK(kavlo::Win32PortDeviceName(12) == "\\\\.\\COM12");
  CHECK(kavlo::Win32PortDeviceName(0).empty());
  CHECK(kavlo::Win32PortDeviceName(256).empty());
  CHECK(kavlo::BindPortPath(9, "\\\\.\\COM1"));
  CHECK(kavlo::Win32PortDeviceName(9) == "\\\\.\\COM1");
  // The bound name is what opens: COM9 reaches the pty of COM1.
  Win32SerialPort port;
  CHECK(port.Open(9));
  port.Close();
  kavlo::ClearPortPath(9);
  CHECK(kavlo::Win32PortDeviceName(9) == "\\\\.\\COM9");
}

TEST_CASE(OpenIsExclusiveAndRefusesAbsentPorts) {
  Win32SerialPort first;
  const PortOpenResult opened = first.Open(kPtyPort);
  CHECK(opened);
  CHECK(opened.device == "\\\\.\\COM1");
  CHECK(first.IsOpen());
  Win32SerialPort second;
  if (kavlo::wintest::RunningUnderWine()) {
    kavlo::wintest::NoteSkipped("Wine does not refuse a second open of a serial device");
  } else {
    const PortOpenResult refused = second.Open(kPtyPort);
    CHECK(!refused);
    CHECK(refused.status == PortOpenStatus::kInUse);
    CHECK_EQ(refused.systemError, int(ERROR_ACCESS_DENIED));
    CHECK(!second.LastError().empty());
  }
  first.Close();
  CHECK(second.Open(kPtyPort));

  for (int number : {kAbsentPort, 0, 256}) {
    Win32SerialPort absent;
    const PortOpenResult result = absent.Open(number);
    CHECK(!result);
    CHECK(result.status == PortOpenStatus::kAbsent);
    CHECK(!absent.IsOpen());
    CHECK(!absent.LastError().empty());
  }
  // COM8 is not there: CreateFile says so, and its text comes with the error.
  Win32SerialPort absent;
  const PortOpenResult missing = absent.Open(kAbsentPort);
  CHECK(missing.device == "\\\\.\\COM8");
  CHECK(missing.systemError != 0);
  CHECK(!missing.message.empty());
}

// A file that opens but is no serial device: GetCommState refuses it.
TEST_CASE(AFileIsNotASerialDevice) {
  char folder[MAX_PATH] = {};
  char path[MAX_PATH] = {};
  CHECK(GetTempPathA(sizeof folder, folder) != 0);
  CHECK(GetTempFileNameA(folder, "kav", 0, path) != 0);
  CHECK(kavlo::BindPortPath(9, path));
  Win32SerialPort port;
  const PortOpenResult result = port.Open(9);
  CHECK(result.status == PortOpenStatus::kNotSerialDevice);
  CHECK(result.device == path);
  CHECK(result.systemError != 0);
  CHECK(!port.IsOpen());
  const PortOpenResult probe = kavlo::ProbePortPath(path);
  CHECK(probe.status == PortOpenStatus::kNotSerialDevice);
  kavlo::ClearPortPath(9);
  DeleteFileA(path);
  // A probe of the pty's port opens it and closes it again.
  CHECK(kavlo::ProbePortPath("\\\\.\\COM1"));
  Win32SerialPort after;
  CHECK(after.Open(kPtyPort));
}

TEST_CASE(OpenMakesTheLineBinaryWithoutFlowControl) {
  Win32SerialPort port;
  CHECK(port.Open(kPtyPort));
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  CHECK(GetCommState(port.Handle(), &dcb));
  CHECK(dcb.fBinary);
  CHECK(!dcb.fOutX);
  CHECK(!dcb.fInX);
  CHECK(!dcb.fOutxCtsFlow);
  CHECK(!dcb.fParity);
}

TEST_CASE(SettingsAreAppliedAndReadBack) {
  Win32SerialPort port;
  CHECK(port.Open(kPtyPort));
  struct Row {
    uint32_t rate;
    bool dtrControl;
  };
  for (const Row& row :
       {Row{9600, false}, Row{19200, false}, Row{57600, true}, Row{115200, false}}) {
    PortSettings wanted;
    wanted.baudRate = row.rate;
    wanted.dtrControlEnabled = row.dtrControl;
    CHECK(port.SetSettings(wanted));
    PortSettings held;
    held.baudRate = 0;
    held.byteSize = 0;
    CHECK(port.GetSettings(&held));
    CHECK_EQ(held.baudRate, row.rate);
    CHECK_EQ(int{held.byteSize}, 8);
    CHECK(held.parity == kavlo::Parity::kNone);
    CHECK(held.stopBits == kavlo::StopBits::kOne);
    // Wine reads the DTR mode back from the modem status, which a pty does not have.
    if (!kavlo::wintest::RunningUnderWine()) CHECK(held.dtrControlEnabled == row.dtrControl);
  }
  PortSettings zero;
  zero.baudRate = 0;
  CHECK(!port.SetSettings(zero));
}

TEST_CASE(LineResetCallsSucceedOnALineWithoutModemLines) {
  Win32SerialPort port;
  CHECK(port.Open(kPtyPort));
  CHECK(port.SetQueueSizes(10240, 10240));
  CHECK(port.SetEventMask(kavlo::kEventRxChar));
  CHECK(port.Purge());
  CHECK(port.SetTimeouts(LinkTimeouts()));
  COMMTIMEOUTS applied{};
  CHECK(GetCommTimeouts(port.Handle(), &applied));
  CHECK_EQ(applied.ReadIntervalTimeout, DWORD{0xFFFF});
  CHECK_EQ(applied.ReadTotalTimeoutMultiplier, DWORD{1});
  CHECK_EQ(applied.ReadTotalTimeoutConstant, DWORD{200});
  CHECK_EQ(applied.WriteTotalTimeoutConstant, DWORD{200});
  // A pty has no DTR: both directions succeed without effect.
  CHECK(port.SetDtr(false));
  CHECK(port.SetDtr(true));
  CHECK(port.SetEventMask(0));
  QueueState queues;
  CHECK(port.GetQueueState(&queues));
  CHECK_EQ(queues.bytesIn, 0u);
}

TEST_CASE(EveryByteValueTravelsBothWaysUnchanged) {
  Win32SerialPort port;
  CHECK(OpenReady(port));
  std::vector<uint8_t> sent(1024);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + i / 256);
  uint32_t written = 0;
  CHECK(port.Write(sent.data(), static_cast<uint32_t>(sent.size()), &written));
  CHECK_EQ(written, static_cast<uint32_t>(sent.size()));
  const std::vector<uint8_t> echoed = ReadExactly(port, static_cast<uint32_t>(sent.size()), 5000);
  CHECK_EQ(echoed.size(), sent.size());
  CHECK(echoed == sent);
  QueueState queues;
  CHECK(port.GetQueueState(&queues));
  CHECK_EQ(queues.bytesIn, 0u);
}

TEST_CASE(WaitForInputReturnsWhenBytesArrive) {
  Win32SerialPort port;
  CHECK(OpenReady(port));
  const uint8_t probe = 0x5A;
  uint32_t written = 0;
  CHECK(port.Write(&probe, 1, &written));
  const uint32_t start = RealClock().NowMs();
  port.WaitForInput(start + 5000);
  const uint32_t waited = RealClock().NowMs() - start;
  QueueState queues;
  CHECK(port.GetQueueState(&queues));
  CHECK_EQ(queues.bytesIn, 1u);
  // Returned on the byte's arrival, not at the far deadline.
  CHECK(waited < 2500);
  uint8_t back = 0;
  uint32_t got = 0;
  CHECK(port.Read(&back, 1, &got));
  CHECK_EQ(got, 1u);
  CHECK_EQ(int{back}, int{probe});
}

TEST_CASE(WaitForInputSleepsToItsDeadline) {
  Win32SerialPort port;
  CHECK(OpenReady(port));
  const uint64_t cpuBefore = ProcessCpuMs();
  const uint32_t start = RealClock().NowMs();
  port.WaitForInput(start + 400);
  const uint32_t waited = RealClock().NowMs() - start;
  const uint64_t cpu = ProcessCpuMs() - cpuBefore;
  CHECK(waited >= 400);
  // Sleeping between looks at the queue, not spinning.
  CHECK(cpu < 200);
  // A deadline already reached returns at once.
  const uint32_t now = RealClock().NowMs();
  port.WaitForInput(now - 10);
  CHECK(RealClock().NowMs() - now < 100);
}

TEST_CASE(ReadThatTimesOutIsNotAFailure) {
  Win32SerialPort port;
  CHECK(OpenReady(port));
  uint8_t buffer[4] = {};
  uint32_t got = 99;
  const uint32_t start = RealClock().NowMs();
  CHECK(port.Read(buffer, sizeof buffer, &got));
  const uint32_t took = RealClock().NowMs() - start;
  CHECK_EQ(got, 0u);
  // 1 ms per byte plus 200 ms, less a tick of timer granularity.
  CHECK(took >= 190);
}

TEST_CASE(ClosedPortRefusesEveryOperation) {
  Win32SerialPort port;
  CHECK(port.Open(kPtyPort));
  port.Close();
  port.Close();  // harmless the second time
  CHECK(!port.IsOpen());
  uint8_t byte = 0;
  uint32_t count = 7;
  CHECK(!port.Read(&byte, 1, &count));
  CHECK_EQ(count, 0u);
  count = 7;
  CHECK(!port.Write(&byte, 1, &count));
  CHECK_EQ(count, 0u);
  QueueState queues;
  CHECK(!port.GetQueueState(&queues));
  PortSettings settings;
  CHECK(!port.GetSettings(&settings));
  CHECK(!port.SetSettings(settings));
  CHECK(!port.SetDtr(true));
  CHECK(!port.Purge());
  const uint32_t start = RealClock().NowMs();
  port.WaitForInput(start + 1000);
  port.WaitForRoom(0, start + 1000);
  CHECK(RealClock().NowMs() - start < 500);
}

// The link's own primitives over the real port: a line reset, an echoed exchange of exact byte
// counts, and a read that finds nothing before its deadline.
TEST_CASE(LinkPrimitivesRunOverThePort) {
  auto port = std::make_unique<Win32SerialPort>();
  CHECK(port->Open(kPtyPort));
  kavlo::SerialLink link(std::move(port), RealClock());
  CHECK(link.IsOpen());
  link.ResetLine();

  uint8_t sent[40];
  for (size_t i = 0; i < sizeof sent; ++i) sent[i] = static_cast<uint8_t>(0xF0 + i);
  CHECK_EQ(link.TimedWrite(sent, sizeof sent, 2000), int32_t{sizeof sent});
  uint8_t back[sizeof sent] = {};
  CHECK_EQ(link.TimedRead(back, sizeof back, 2000), int32_t{sizeof back});
  CHECK(std::memcmp(sent, back, sizeof sent) == 0);

  // 4 bytes at 9600 bit/s: line time 4 ms, so the deadline lies 104 ms after the start.
  const uint32_t start = RealClock().NowMs();
  uint8_t nothing[4];
  CHECK_EQ(link.TimedRead(nothing, sizeof nothing, 100), kavlo::RESULT_TIMEOUT);
  CHECK(RealClock().NowMs() - start >= 104);

  link.ClosePort();
  CHECK(!link.IsOpen());
  CHECK_EQ(link.TimedRead(nothing, sizeof nothing, 100), kavlo::RESULT_COMM_FAILED);
}

}  // namespace
