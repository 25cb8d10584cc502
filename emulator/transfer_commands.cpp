// The camera side of data transfers: reads (66) of a file's data, audio, thumbnail and
// screennail, and writes (71) that assemble an upload into a file, on the file system model.
#include <algorithm>
#include <cstring>

#include "emulator/camera_model.h"
#include "emulator/camera_protocol.h"
#include "emulator/command_table.h"
#include "emulator/file_system.h"
#include "emulator/transfer_model.h"

namespace kavlo::emu {

namespace {

using Request = layout::TransferRequest;

CameraRefParts RequestRef(const CommandRequest& request) {
  return ReadRequestRef(request, Request::kRef);
}

CommandReply ChunkAnswer(const CommandRequest& request, TransferModel& transfer,
                         const std::vector<uint8_t>& data, bool audio) {
  const uint32_t total = static_cast<uint32_t>(data.size());
  uint32_t offset = request.Be32(Request::kOffset);
  uint32_t length = offset < total ? std::min(transfer.chunkSize, total - offset) : 0;
  if (transfer.emptyChunks != 0) {
    length = 0;
    if (transfer.emptyChunks > 0) --transfer.emptyChunks;
  }
  // The true bytes of the chunk the camera would send, before any lie.
  const uint32_t start = std::min(offset, total);
  ChunkLie lie;
  if (auto it = transfer.chunkLies.find(transfer.chunkAnswersSent); it != transfer.chunkLies.end())
    lie = it->second;
  ++transfer.chunkAnswersSent;

  const uint32_t sentLength = lie.length.value_or(length);
  uint32_t carried = lie.carriedBytes.value_or(sentLength);
  carried = std::min(carried, total - start);

  using Chunk = layout::Chunk;
  CommandReply reply;
  reply.Be32At(Chunk::kOffset, lie.offset.value_or(offset)).Be32At(Chunk::kLength, sentLength);
  reply.Be32At(Chunk::kTotalSize, lie.totalSize.value_or(total));
  // Audio data come one word later, behind a zero word.
  if (audio) reply.Be32At(Chunk::kFileData, 0);
  return reply.BytesAt(audio ? Chunk::kAudioData : Chunk::kFileData,
                       {data.data() + start, carried});
}

CommandReply ImageAnswer(TransferModel& transfer, const std::vector<uint8_t>& data, uint32_t width,
                         uint32_t height) {
  const ImageLie lie = transfer.imageLie.value_or(ImageLie{});
  const uint32_t carried =
      std::min<uint32_t>(lie.carriedBytes.value_or(uint32_t(data.size())), uint32_t(data.size()));
  using Image = layout::Image;
  CommandReply reply;
  reply.Be32At(Image::kSize, lie.size.value_or(uint32_t(data.size())));
  reply.Be32At(Image::kHeight, lie.height.value_or(height));
  reply.Be32At(Image::kWidth, lie.width.value_or(width));
  return reply.BytesAt(Image::kData, {data.data(), carried});
}

CommandReply ReadData(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  if (auto forced = fs.forcedStatus.find(command::kReadData); forced != fs.forcedStatus.end())
    return CommandReply::Status(forced->second);
  if (request.bytes.size() < Request::kData) return CommandReply::Status(kFsStatusBadRequest);
  const CameraRefParts ref = RequestRef(request);
  const EmulatedFile* file = fs.FindFile(ref.drive, ref.folderPath, ref.name);
  if (!file) return CommandReply::Status(kFsStatusNotFound);

  switch (request.Be32(Request::kSelector)) {
    case 0:
      return ChunkAnswer(request, model.transfer, file->content, false);
    case 2:
      if (file->audio.empty()) return CommandReply::Status(kFsStatusNotFound);
      return ChunkAnswer(request, model.transfer, file->audio, true);
    case 1:
      if (file->thumbnail.ycbcr.empty()) return CommandReply::Status(kFsStatusNotFound);
      return ImageAnswer(model.transfer, file->thumbnail.ycbcr, file->thumbnail.width,
                         file->thumbnail.height);
    case 3:
      if (file->screennail.empty()) return CommandReply::Status(kFsStatusNotFound);
      return ImageAnswer(model.transfer, file->screennail, 0, 0);
    default:
      return CommandReply::Status(kFsStatusBadRequest);
  }
}

// A write stores its bytes at its offset. Offset 0 starts the file afresh (a new file appears,
// or an existing one is replaced); a later message must continue within what was written and
// stay within the total. A message with no data at the end of a complete file (the closing
// message of an upload whose size is a multiple of the chunk size) is accepted and changes
// nothing.
CommandReply WriteData(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  TransferModel& transfer = model.transfer;
  const uint32_t index = transfer.writesReceived++;
  if (auto forced = fs.forcedStatus.find(command::kWriteData); forced != fs.forcedStatus.end())
    return CommandReply::Status(forced->second);
  if (auto status = transfer.writeStatus.find(index); status != transfer.writeStatus.end())
    return CommandReply::Status(status->second);

  const uint32_t offset = request.Be32(Request::kOffset);
  const uint32_t length = request.Be32(Request::kLength);
  const uint32_t total = request.Be32(Request::kTotalSize);
  if (request.bytes.size() < Request::kData || request.Be32(Request::kSelector) != 0 ||
      request.bytes.size() - Request::kData != length || uint64_t(offset) + length > total)
    return CommandReply::Status(kFsStatusBadRequest);
  const CameraRefParts ref = RequestRef(request);
  if (ref.name.empty()) return CommandReply::Status(kFsStatusBadRequest);
  if (!fs.DriveExists(ref.drive) || !fs.FolderExists(ref.drive, ref.folderPath))
    return CommandReply::Status(kFsStatusNotFound);

  EmulatedFile* file = fs.FindFile(ref.drive, ref.folderPath, ref.name);
  if (offset == 0) {
    if (!file) file = &fs.AddFile(ref.drive, ref.folderPath, ref.name);
    file->content.clear();
    file->content.reserve(total);
    transfer.upload = UploadInProgress{ref.drive, ref.folderPath, ref.name, total};
  } else if (!file || offset > file->content.size()) {
    return CommandReply::Status(kFsStatusBadRequest);
  }

  const std::vector<uint8_t> data = request.Bytes(Request::kData, length);
  if (file->content.size() < offset + data.size()) file->content.resize(offset + data.size());
  std::copy(data.begin(), data.end(), file->content.begin() + offset);

  if (transfer.upload && transfer.upload->name == ref.name &&
      transfer.upload->folderPath == ref.folderPath && transfer.upload->drive == ref.drive &&
      file->content.size() == transfer.upload->totalSize) {
    transfer.upload.reset();
    ++transfer.uploadsCompleted;
  }
  return CommandReply{};
}

}  // namespace

void InstallTransferCommands(CommandTable& table) {
  table.Add(command::kReadData, ReadData);
  table.Add(command::kWriteData, WriteData);
}

}  // namespace kavlo::emu
