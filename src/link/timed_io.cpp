// SerialLink construction and the primitives every layer above stands on: closing the port,
// waits, the line reset, and reads and writes of an exact number of bytes within a deadline.
#include <new>

#include "kavlo/results.h"
#include "link/serial_link.h"

namespace kavlo {

SerialLink::SerialLink(std::unique_ptr<SerialPort> port, Clock& clock)
    : messageBuffer_(new (std::nothrow) uint8_t[kMessageBufferSize]()),
      port_(std::move(port)),
      clock_(clock) {
  timeouts_.readIntervalTimeout = 0xFFFF;
  timeouts_.readTotalTimeoutMultiplier = 1;
  timeouts_.readTotalTimeoutConstant = 200;
  timeouts_.writeTotalTimeoutMultiplier = 0;
  timeouts_.writeTotalTimeoutConstant = 200;
}

SerialLink::~SerialLink() {
  try {
    ClosePort();
  } catch (...) {
    // A port that throws while it closes is let go of all the same.
  }
}

bool SerialLink::IsOpen() const {
  return port_ && port_->IsOpen();
}

void SerialLink::ClosePort() {
  if (!IsOpen()) return;
  port_->SetEventMask(0);
  port_->Purge();
  port_->Close();
}

void SerialLink::BusyWait(uint32_t ms) {
  clock_.Wait(ms);
}

void SerialLink::ResetLine() {
  port_->Purge();
  port_->SetTimeouts(timeouts_);
  port_->SetDtr(false);
  BusyWait(20);
  port_->SetDtr(true);
}

// Line time of `count` bytes at the port's rate (10 bit times a byte, truncating) plus the
// caller's timeout, from now.
uint32_t SerialLink::DeadlineFor(uint32_t count, uint32_t timeoutMs) {
  const uint32_t rate = portSettings_.baudRate;
  const uint32_t lineTime = rate != 0 ? count * 10000u / rate : 0;
  return clock_.NowMs() + lineTime + timeoutMs;
}

int32_t SerialLink::TimedWrite(const uint8_t* data, uint32_t count, uint32_t timeoutMs) {
  if (!IsOpen()) return RESULT_COMM_FAILED;
  const uint32_t deadline = DeadlineFor(count, timeoutMs);
  const uint32_t capacity = outputQueueSize_;
  QueueState queue;
  if (!port_->GetQueueState(&queue)) return RESULT_WRITE_FAILED;
  while (uint64_t{queue.bytesOut} + count > capacity) {
    if (DeadlinePassed(clock_.NowMs(), deadline)) return RESULT_TIMEOUT;
    if (count > capacity) {
      // It can never fit: the wait for room lasts until the deadline has passed.
      BusyWait(deadline + 1 - clock_.NowMs());
    } else {
      port_->WaitForRoom(capacity - count, deadline + 1);
    }
    if (!port_->GetQueueState(&queue)) return RESULT_WRITE_FAILED;
  }
  uint32_t written = 0;
  if (!port_->Write(data, count, &written) || written != count) return RESULT_WRITE_FAILED;
  return static_cast<int32_t>(count);
}

int32_t SerialLink::TimedRead(uint8_t* buffer, uint32_t count, uint32_t timeoutMs) {
  if (!IsOpen()) return RESULT_COMM_FAILED;
  if (count == 0) return 0;
  const uint32_t deadline = DeadlineFor(count, timeoutMs);
  uint32_t received = 0;
  for (;;) {
    QueueState queue;
    if (!port_->GetQueueState(&queue)) return RESULT_READ_FAILED;
    while (queue.bytesIn == 0) {
      if (DeadlinePassed(clock_.NowMs(), deadline)) return RESULT_TIMEOUT;
      port_->WaitForInput(deadline + 1);
      if (!port_->GetQueueState(&queue)) return RESULT_READ_FAILED;
    }
    uint32_t got = 0;
    const uint32_t wanted = count - received;
    if (!port_->Read(buffer + received, wanted, &got) || got == 0 || got > wanted) {
      port_->GetQueueState(&queue);  // clears the port's error condition
      return RESULT_READ_FAILED;
    }
    received += got;
    if (received == count) return static_cast<int32_t>(count);
  }
}

}  // namespace kavlo
