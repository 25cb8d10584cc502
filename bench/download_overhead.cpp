// How close a chunked download comes to the time its bytes need on the line.
//
// Downloads a file from the emulated camera in virtual time and compares the virtual time the
// download takes with the line time of every byte that crossed the wire (10 bit times each, both
// directions) plus the 40 ms pause required before each chunk request. Target: no more than 0.5%
// above that. Also prints the CPU time per chunk (the whole process's, so the emulated line and
// camera, which take most of it, are included: an upper bound for the host side) and the peak heap
// in use during the download against the file size, sampled at every chunk request: beyond the one
// block handed to the caller it should stay flat whatever the file size.
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "commands/message_format.h"
#include "emulator/command_table.h"
#include "emulator/emulated_world.h"
#include "emulator/protocol_engine.h"
#include "kavlo/kavlo_ctrl.h"
#include "link/serial_link.h"
#include "process_time.h"

namespace {

constexpr double kTargetRatio = 1.005;
constexpr double kChunkPauseMs = 40.0;

uint64_t CpuUs() {
  return kavlo::bench::ProcessCpuUs();
}

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

struct Outcome {
  bool ok = false;
  uint32_t chunks = 0;
  double elapsedMs = 0;
  double lineMs = 0;
  double cpuUsPerChunk = 0;
  size_t peakExtra = 0;  // heap in use above the start, beyond the caller's block
};

Outcome Run(size_t fileSize, uint32_t chunkSize) {
  Outcome out;
  kavlo::emu::EmulatedWorld world;
  kavlo::emu::CameraEngine& camera = world.AttachCamera(1);
  std::vector<uint8_t> content(fileSize);
  for (size_t i = 0; i < fileSize; ++i) content[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  camera.Model().files.AddFile(1, "", "BIG.JPG", std::move(content));
  camera.Model().transfer.chunkSize = chunkSize;

  kavlo::CKavloCtrl ctrl(world.Ports(), &world.Clock());
  if (ctrl.Connect(TRUE) != 0) return out;
  const double bitsPerMs = world.Line(1)->HostRate() / 1000.0;  // the rate the link runs at

  // Before answering each read, the camera adds up the line time of what crossed the wire since
  // the last one and empties the log (so the log does not grow with the file), and the heap in
  // use is sampled.
  double lineMs = 0;
  size_t peakHeap = 0;
  auto account = [&] {
    for (const kavlo::emu::WireEntry& e : world.Log().Entries())
      if ((e.event == kavlo::emu::WireEvent::kHostBytes ||
           e.event == kavlo::emu::WireEvent::kCameraBytes) &&
          !e.lost)
        lineMs += static_cast<double>(e.bytes.size()) * 10.0 / bitsPerMs;
    world.Log().Clear();
  };
  const kavlo::emu::CommandHandler read = *camera.Commands().Find(kavlo::kCmdGetData);
  camera.Commands().Add(kavlo::kCmdGetData, [&](const kavlo::emu::CommandRequest& request,
                                                kavlo::emu::CameraModel& model) {
    ++out.chunks;
    account();
    const size_t heap = HeapInUse();
    if (heap > peakHeap) peakHeap = heap;
    return read(request, model);
  });

  world.Log().Clear();
  const size_t heapStart = HeapInUse();
  const uint64_t startNs = world.Clock().NowNs();
  const uint64_t cpuStart = CpuUs();
  HGLOBAL data = nullptr;
  LONG size = 0;
  kavlo::HostFileRef ref{};
  ref.kind = 1;
  std::snprintf(ref.path, sizeof ref.path, "1:BIG.JPG");
  const LONG result = ctrl.GetData(static_cast<LONG>(kavlo::FourCC("file")), &ref, 0, &data, &size);
  const uint64_t cpuUs = CpuUs() - cpuStart;
  out.elapsedMs = static_cast<double>(world.Clock().NowNs() - startNs) / 1e6;
  account();
  out.lineMs = lineMs;
  out.cpuUsPerChunk = out.chunks ? static_cast<double>(cpuUs) / out.chunks : 0;
  const size_t blockSize = data ? GlobalSize(data) : 0;
  out.peakExtra = peakHeap > heapStart + blockSize ? peakHeap - heapStart - blockSize : 0;
  out.ok = result == 0 && static_cast<size_t>(size) == fileSize && blockSize == fileSize;
  if (data) GlobalFree(data);
  return out;
}

}  // namespace

int main() {
  struct Row {
    size_t fileSize;
    uint32_t chunkSize;
  };
  const Row rows[] = {
      {1 << 20, 8192},
      {1 << 20, 32768},
      {1 << 20, 65511},  // the largest chunk a 65,535-byte answer carries
      {2 << 20, 32768},  // twice the file: the extra memory should not grow
  };
  std::printf("%9s %6s %6s %12s %12s %8s %7s %12s %14s\n", "file", "chunk", "chunks", "virtual ms",
              "line+40 ms", "ratio", "target", "cpu us/chunk", "peak extra B");
  bool allMet = true;
  for (const Row& row : rows) {
    const Outcome o = Run(row.fileSize, row.chunkSize);
    if (!o.ok) {
      std::printf("%9zu %6u download failed\n", row.fileSize, row.chunkSize);
      allMet = false;
      continue;
    }
    const double reference = o.lineMs + kChunkPauseMs * o.chunks;
    const double ratio = o.elapsedMs / reference;
    const bool met = ratio <= kTargetRatio;
    allMet = allMet && met;
    std::printf("%9zu %6u %6u %12.1f %12.1f %8.4f %7s %12.1f %14zu (%.2f%% of the file)\n",
                row.fileSize, row.chunkSize, o.chunks, o.elapsedMs, reference, ratio,
                met ? "met" : "MISSED", o.cpuUsPerChunk, o.peakExtra,
                100.0 * static_cast<double>(o.peakExtra) / static_cast<double>(row.fileSize));
  }
  std::printf("target: virtual time at most %.1f%% above line time plus 40 ms per chunk: %s\n",
              (kTargetRatio - 1) * 100, allMet ? "met" : "MISSED");
  return allMet ? 0 : 1;
}
