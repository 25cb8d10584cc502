// A control connected to an emulated camera on COM1 for the download and upload tests: files on
// the camera, a host proxy that records its conversions, a recording progress window, and
// helpers to read the requests the camera received.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "control_progress_recorder.h"
#include "emulator/file_system.h"
#include "emulator/transfer_model.h"
#include "identity_fixture.h"
#include "kavlo/host.h"
#include "platform/alloc_testing.h"

namespace kavlo {

// FNV-1a over the bytes: equal data gives equal hashes, and a test failure prints a number
// instead of a megabyte.
inline uint64_t TransferHash(const uint8_t* data, size_t size) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}
inline uint64_t TransferHash(const std::vector<uint8_t>& bytes) {
  return TransferHash(bytes.data(), bytes.size());
}

// `size` bytes that differ from chunk to chunk, so misplaced or repeated chunks show.
inline std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed = 1) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 2654435761u + 12345u;
  for (uint8_t& b : out) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return out;
}

inline HostFileRef HostRef(const char* path) {
  HostFileRef ref{};
  ref.kind = 1;
  std::strncpy(ref.path, path, sizeof ref.path - 1);
  return ref;
}

// The bytes of a global block (which stays its owner's).
inline std::vector<uint8_t> BlockBytes(HGLOBAL block) {
  std::vector<uint8_t> out(GlobalSize(block));
  if (out.empty()) return out;
  const void* data = GlobalLock(block);
  if (data) std::memcpy(out.data(), data, out.size());
  GlobalUnlock(block);
  return out;
}

// A new movable global block holding `bytes`, unlocked; the caller frees it.
inline HGLOBAL NewBlock(const std::vector<uint8_t>& bytes, size_t size = SIZE_MAX) {
  HGLOBAL block =
      GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size == SIZE_MAX ? bytes.size() : size);
  if (block && !bytes.empty()) {
    void* data = GlobalLock(block);
    std::memcpy(data, bytes.data(), bytes.size());
    GlobalUnlock(block);
  }
  return block;
}

// A host proxy whose conversion puts a marker in front of the source bytes, so a test can see
// that its result reached the caller. Like a host's proxy, it takes over the camera's JPEG block
// when a conversion to the host form succeeds, and leaves a host block (upload) to its owner.
// `result` < 0 makes the conversion fail.
struct RecordingHostProxy final : IHostProxy {
  struct Call {
    LONG source;
    LONG target;
    std::vector<uint8_t> sourceBytes;
    unsigned sourceLocks;
    LONG flags;
  };
  std::vector<Call> calls;
  LONG result = 0;
  std::vector<uint8_t> marker = {'C', 'V', 'T', ':'};

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  LONG STDMETHODCALLTYPE ConvertFormat(LONG sourceFormat, HGLOBAL source, LONG targetFormat,
                                       HGLOBAL* target, LONG flags) override {
    calls.push_back(
        {sourceFormat, targetFormat, BlockBytes(source), GlobalLockCount(source), flags});
    if (result < 0) return result;
    std::vector<uint8_t> out = marker;
    const std::vector<uint8_t> in = BlockBytes(source);
    out.insert(out.end(), in.begin(), in.end());
    *target = NewBlock(out);
    if (!*target) return RESULT_OUT_OF_MEMORY;
    if (sourceFormat == kFormatJpeg) GlobalFree(source);
    return result;
  }
};

class TransferFixture : public CameraMemberFixture {
 protected:
  emu::FileSystemModel& Files() { return camera.Model().files; }
  emu::TransferModel& Transfer() { return camera.Model().transfer; }

  // Gives the control a host proxy (so transfers show the progress window) and a recording
  // progress control stamped with virtual time.
  void WithProxyAndProgress() {
    ctrl.Initialize(&proxy);
    progressLog.clock = &world.Clock();
    progress = std::make_unique<ScopedRecordingProgress>(progressLog);
    ASSERT_TRUE(progress->registered());
  }

  // The request messages with `code` sent since ConnectFirst.
  std::vector<std::vector<uint8_t>> Requests(uint16_t code) const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& m : Sent())
      if (wire::CommandCode(m) == code) out.push_back(m);
    return out;
  }
  static uint32_t Field(const std::vector<uint8_t>& message, size_t offset) {
    if (message.size() < offset + 4) return 0xDEADBEEF;
    return uint32_t(message[offset]) << 24 | uint32_t(message[offset + 1]) << 16 |
           uint32_t(message[offset + 2]) << 8 | message[offset + 3];
  }
  // The `offset` field of every request with `code`.
  std::vector<uint32_t> RequestOffsets(uint16_t code) const {
    std::vector<uint32_t> out;
    for (const auto& m : Requests(code)) out.push_back(Field(m, 68));
    return out;
  }
  std::vector<std::string> ProgressCalls() const { return progressLog.What(); }

  RecordingHostProxy proxy;
  ProgressLog progressLog;
  std::unique_ptr<ScopedRecordingProgress> progress;
};

}  // namespace kavlo
