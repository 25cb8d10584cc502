// The emulated camera's side of data transfers: how it answers reads (command 66) of a file's
// data, audio, thumbnail and screennail from the file system model, how it assembles uploads
// (command 71) into files, and the faults it commits on request. Plain data a test shapes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kavlo::emu {

class CommandTable;

// What the camera sends in one chunk answer instead of the truth. Fields left empty keep their
// true values; `carriedBytes` is the number of data bytes actually appended (by default the
// length field as sent, cut to the data there is).
struct ChunkLie {
  std::optional<uint32_t> offset;
  std::optional<uint32_t> length;
  std::optional<uint32_t> totalSize;
  std::optional<uint32_t> carriedBytes;
};

// What the camera sends in an image answer (thumbnail or screennail) instead of the truth.
struct ImageLie {
  std::optional<uint32_t> size;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<uint32_t> carriedBytes;  // data bytes actually appended
};

// An upload the camera is assembling: the file it writes and the size it was told.
struct UploadInProgress {
  int32_t drive = 0;
  std::string folderPath;
  std::string name;
  uint32_t totalSize = 0;
};

struct TransferModel {
  // Data bytes per chunk answer for the whole file and for audio.
  uint32_t chunkSize = 8192;

  // --- Read faults ---
  // Lies told in the chunk answer with this index (0: the first chunk answer the camera sends
  // after the counter below was last reset).
  std::map<uint32_t, ChunkLie> chunkLies;
  uint32_t chunkAnswersSent = 0;
  // The next N chunk answers carry no data (length 0, the offset asked for); -1: all.
  int emptyChunks = 0;
  std::optional<ImageLie> imageLie;

  // --- Write faults ---
  // The write message with this index (0: the first since `writesReceived` was last reset) is
  // answered with this status and not stored.
  std::map<uint32_t, uint16_t> writeStatus;
  uint32_t writesReceived = 0;

  // --- State ---
  std::optional<UploadInProgress> upload;
  uint32_t uploadsCompleted = 0;
};

// Commands 66 (read) and 71 (write).
void InstallTransferCommands(CommandTable& table);

}  // namespace kavlo::emu
