// CameraChannel: the one way the camera members talk to the camera.
//
// A member checks its arguments, brings the link up (Connect), builds its request, exchanges it
// (Call, or Exchange and Status when the status needs its own handling), and reads the answer
// (Answer) from the link's message buffer, where it stays until the next exchange:
//
//   if (LONG r = camera.Connect(); r < 0) return r;
//   if (LONG r = camera.Call(kCmdGetPower); r != 0) return r;
//   FieldReader answer(camera.Answer());
//
// A failed exchange takes the link down through the connection manager before it returns, so
// the member only passes the result on. The channel owns the control's SerialLink; the
// connection manager makes, opens and destroys it through the channel's second set of
// operations. Nothing that happens on the line throws out of the channel: a port or an
// allocation that throws during an exchange counts as a failed exchange.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "kavlo/clock.h"
#include "kavlo/platform.h"
#include "link/serial_port.h"

namespace kavlo {

class ControlCore;
class SerialLink;

class CameraChannel {
 public:
  // `control` is the connection manager the channel brings the link up and down through;
  // `clock` times the members' pauses. Both must outlive the channel. Makes no link.
  CameraChannel(ControlCore& control, Clock& clock) noexcept;
  ~CameraChannel();
  CameraChannel(const CameraChannel&) = delete;
  CameraChannel& operator=(const CameraChannel&) = delete;

  // --- For the camera members ---

  // Connects unless the control is connected: 0, or the connect's negative result.
  LONG Connect();
  // Sends the bare command `command`, or the complete message `message` (header included,
  // 0 to 32,767 bytes), and receives the camera's answer. 0 when an answer arrived, whatever its
  // status. Otherwise the link has been dropped (Connect(FALSE)) and the result is
  // RESULT_COMM_FAILED, or RESULT_OUT_OF_MEMORY when the exchange ran out of memory.
  LONG Exchange(uint16_t command);
  LONG Exchange(std::span<const uint8_t> message);
  // The answer's status as a result: 0, the mapped camera status, or RESULT_BAD_RESPONSE for an
  // answer too short to carry one (or none).
  LONG Status() const;
  // Exchange, then Status: the step most members take. 0 means the answer may be read.
  LONG Call(uint16_t command);
  LONG Call(std::span<const uint8_t> message);
  // The last answer as received (header included), or empty when none arrived. Valid until the
  // next exchange or until the link goes.
  std::span<const uint8_t> Answer() const;
  // The same bytes, for a member that converts the answer in place before it copies it out.
  std::span<uint8_t> AnswerInPlace();
  // Waits `ms` milliseconds of the control's clock.
  void Pause(uint32_t ms);

  // --- For the connection manager ---

  bool HasLink() const { return link_ != nullptr; }
  // A new link (its port closed) over a port from `ports`: 0, or RESULT_OUT_OF_MEMORY with
  // nothing made when the port object, the link or its message buffer cannot be had.
  LONG MakeLink(const PortFactory& ports);
  // Destroys the link, closing its port; nothing happens without one.
  void DestroyLink() noexcept;
  // Runs the handshake on COM `port` asking for `speed` bit/s: true with the link up, false with
  // the port closed.
  bool OpenLink(int port, uint32_t speed);
  // The exchange alone, without the members' drop after a failure: the link's result (0 or a
  // negative code). The state check of Connect decides itself what a failure means.
  int32_t ExchangeOnly(uint16_t command);
  // How the port opened at the link's last handshake, or null without a link.
  const PortOpenResult* LastPortOpen() const;
  // The connection lost last because its device went away while the port was open (found when
  // an exchange failed), until a handshake of OpenLink succeeds; port 0 when none.
  const PortLoss& LastLoss() const { return lost_; }

 private:
  // The link's exchange, whatever the port does: its result, RESULT_OUT_OF_MEMORY when an
  // allocation threw, RESULT_COMM_FAILED for any other exception or without a link.
  int32_t Transfer(uint16_t command, const uint8_t* message, int32_t length);
  // The members' step after an exchange: 0, or the drop of the link and the failure.
  LONG AfterExchange(int32_t exchanged);
  // After a failed exchange: notes the loss when the port says its device went away, or when
  // the link's reconnect found the device absent. Never fails.
  void NoteLoss() noexcept;

  ControlCore& control_;
  Clock& clock_;
  std::unique_ptr<SerialLink> link_;
  PortLoss lost_;
};

}  // namespace kavlo
