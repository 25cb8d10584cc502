// FileTestCamera: a control connected to an emulated camera on COM1 (EmulatedCamera), with
// helpers to shape the camera's file system and to look at the commands the control sent.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alloc_scope.h"
#include "camera_fixture.h"
#include "emulator/file_system.h"
#include "link/message_header.h"

namespace kavlo {

using Bytes = std::vector<uint8_t>;

class FileTestCamera : public ::testing::Test, protected EmulatedCamera {
 protected:
  void SetUp() override {
    ASSERT_EQ(ctrl.Connect(TRUE), 0);
    MarkSent();
  }

  emu::FileSystemModel& Fs() { return camera.Model().files; }

  // The next response stalls, and so does its repeat after the link's reconnect: the exchange
  // fails.
  void FailNextExchange() { camera.Faults().stalledResponses = 2; }
  // The same for the `nth` exchange of command `code` from now (1: the next one).
  void FailExchangeOf(uint16_t code, int nth = 1) {
    emu::CommandHandler original = *camera.Commands().Find(code);
    auto calls = std::make_shared<int>(0);
    camera.Commands().Add(code, [this, original, calls, nth](const emu::CommandRequest& request,
                                                             emu::CameraModel& model) {
      if (++*calls == nth) FailNextExchange();
      return original(request, model);
    });
  }

  // Replaces the camera's answer to `code` by a reply with exactly this payload and status 0.
  void AnswerWith(uint16_t code, Bytes payload) {
    camera.Commands().Add(code, [payload](const emu::CommandRequest&, emu::CameraModel&) {
      emu::CommandReply reply;
      reply.Append(payload);
      return reply;
    });
  }

  static HostFileRef Ref(const char* path, int16_t drive = 0) {
    HostFileRef ref{};
    ref.kind = 1;
    ref.drive = drive;
    std::strncpy(ref.path, path, sizeof ref.path - 1);
    return ref;
  }

  static std::vector<std::string> Paths(const HostFileRef* list, LONG count) {
    std::vector<std::string> paths;
    for (LONG i = 0; i < count; ++i) paths.emplace_back(list[i].path);
    return paths;
  }

  // The big-endian bytes of `value`, and `text` zero-padded to `width`.
  static Bytes Be32(uint32_t value) { return Be32Bytes(value); }
  static Bytes Field(const std::string& text, size_t width) {
    Bytes out(width, 0);
    std::memcpy(out.data(), text.data(), std::min(text.size(), width));
    return out;
  }
  static Bytes Cat(std::initializer_list<Bytes> parts) { return Concat(parts); }
  // The 12-byte header of a request of `length` bytes for `code`.
  static Bytes Header(uint32_t length, uint16_t code) {
    Bytes header(wire::kHeaderSize);
    wire::BuildCommandHeader(header.data(), length, code);
    return header;
  }
};

}  // namespace kavlo
