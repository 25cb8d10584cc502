// GetData: downloads a camera file, its audio annotation, thumbnail or screennail into a block of
// movable global memory that the caller frees with GlobalFree.
//
// Whole files and audio come in chunks, one read request each, 40 ms apart, while the progress
// window shows "Downloading NAME" and lets the user cancel. Thumbnails and screennails come whole
// in one answer. Every answer is checked against the block and the received message before a
// byte is copied: a chunk that does not continue exactly where the data stands, that would
// overrun the block or the message, or a run of empty chunks, ends the download with
// RESULT_BAD_RESPONSE, as does an image answer that claims more bytes than it carries. A partly
// filled block is never handed out: every failure frees it and closes the window.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "commands/download_answer.h"
#include "commands/file_ref.h"
#include "commands/global_block.h"
#include "commands/message_format.h"
#include "commands/thumbnail.h"
#include "commands/transfer_request.h"
#include "component/control_core.h"
#include "component/progress_window.h"
#include "component/string_table.h"

namespace kavlo {

namespace {

using layout::ChunkAnswer;
using layout::ImageAnswer;

constexpr uint32_t kChunkPauseMs = 40;
constexpr uint32_t kProgressStepBytes = 4000;
// Consecutive chunks without data after which the camera is taken to make no progress.
constexpr int kMaxEmptyChunks = 8;

// Reads a whole file (selector 0) or its audio (selector 2) chunk by chunk into `block`, which
// it allocates from the first answer's totalSize; from then on a progress window is shown when
// `showProgress`, with `progressText` and the file's name. *pSize gets the totalSize as soon as
// it is known.
LONG ReadChunks(CameraChannel& camera, const CameraFileRef& file, TransferSelector selector,
                bool showProgress, std::string_view progressText, LONG* pSize,
                OwnedGlobalBlock* block, DownloadDiagnostics* diagnostics) {
  const size_t dataOffset =
      selector == kSelectAudio ? ChunkAnswer::kAudioData : ChunkAnswer::kFileData;
  uint8_t request[kTransferRequestSize];
  std::unique_ptr<ProgressWindow> window;
  uint32_t blockSize = 0;
  uint32_t nextOffset = 0;
  uint32_t stepsShown = 0;
  int emptyChunks = 0;

  for (;;) {
    WriteTransferRequest(request, kCmdGetData, file, selector, {nextOffset, 0, 0});
    camera.Pause(kChunkPauseMs);
    if (LONG r = camera.Exchange(request); r != 0) return r;
    ChunkFields chunk;
    const LONG verdict =
        CheckChunkAnswer(camera.Answer(), dataOffset, nextOffset, blockSize, &chunk);
    if (chunk.read && !block->Handle()) *diagnostics = {true, chunk.totalSize};
    if (!chunk.read || (!block->Handle() && chunk.totalSize == 0)) return verdict;

    // The first answer gives the size: the block and the progress window are made before the
    // chunk itself is judged.
    if (!block->Handle()) {
      if (pSize) *pSize = LONG(chunk.totalSize);
      if (!block->AllocateLocked(chunk.totalSize)) return RESULT_OUT_OF_MEMORY;
      blockSize = chunk.totalSize;
      if (showProgress) {
        window = ProgressWindow::Create();
        if (window)
          window->Begin(SHORT(blockSize / kProgressStepBytes), progressText,
                        FieldText(file.fileName, sizeof file.fileName));
      }
    }

    if (verdict != 0) return verdict;
    if (chunk.length == 0) {
      if (++emptyChunks >= kMaxEmptyChunks) return RESULT_BAD_RESPONSE;
    } else {
      emptyChunks = 0;
    }
    const uint32_t next = chunk.offset + chunk.length;

    if (window) {
      const uint32_t target = next / kProgressStepBytes;
      for (; stepsShown < target; ++stepsShown) window->StepIt();
      if (window->Cancelled()) return RESULT_CANCELLED;
    }

    FieldReader(camera.Answer()).CopyBytes(dataOffset, chunk.length, block->Data() + chunk.offset);
    nextOffset = next;
    if (nextOffset >= blockSize) return 0;
  }
}

// Reads a thumbnail (selector 1) or screennail (selector 3) answer. For a raw image the bytes
// are copied into `block` unchanged; for `convertThumbnail` they are reordered and turned into
// a bitmap block. *pSize gets the byte size of what `block` receives.
LONG ReadImage(CameraChannel& camera, const CameraFileRef& file, TransferSelector selector,
               bool convertThumbnail, LONG* pSize, HGLOBAL* result) {
  uint8_t request[kTransferRequestSize];
  WriteTransferRequest(request, kCmdGetData, file, selector, {});
  if (LONG r = camera.Exchange(request); r != 0) return r;
  ImageFields image;
  if (LONG verdict = CheckImageAnswer(camera.Answer(), convertThumbnail, &image); verdict != 0)
    return verdict;

  if (!convertThumbnail) {
    OwnedGlobalBlock block;
    if (pSize) *pSize = LONG(image.size);
    uint8_t* data = block.AllocateLocked(image.size);
    if (!data) return RESULT_OUT_OF_MEMORY;
    FieldReader(camera.Answer()).CopyBytes(ImageAnswer::kData, image.size, data);
    *result = block.Release();
    return 0;
  }

  // The checks above keep every pixel pair the image needs inside the answer.
  const std::span<uint8_t> pixels = camera.AnswerInPlace().subspan(ImageAnswer::kData);
  ReorderThumbnailPairs(pixels.data(), image.size);
  SIZE_T bitmapSize = 0;
  HGLOBAL bitmap = ThumbnailToBitmap(pixels.data(), pixels.size(), int32_t(image.width),
                                     int32_t(image.height), &bitmapSize);
  if (!bitmap) return RESULT_OUT_OF_MEMORY;
  if (pSize) *pSize = LONG(bitmapSize);
  *result = bitmap;
  return 0;
}

// Asks the host proxy to turn the downloaded JPEG block into the host's image form at *ppData.
// Without a proxy (RESULT_INVALID_ARG), when the conversion fails (its code) or when the proxy
// throws, the JPEG block is freed here; after a successful conversion it is the proxy's.
LONG ConvertForHost(IHostProxy* proxy, OwnedGlobalBlock& jpeg, HGLOBAL* ppData) {
  if (!proxy) return RESULT_INVALID_ARG;
  const LONG result = proxy->ConvertFormat(kFormatJpeg, jpeg.Handle(), kDataHostImage, ppData, -1);
  if (result < 0) {
    *ppData = nullptr;
    return result;
  }
  // After a successful conversion the downloaded block is the proxy's: it keeps or releases it
  // under the host's own rules, so the control must not free it (a proxy that kept it would be
  // left with a dangling handle).
  jpeg.Release();
  return 0;
}

}  // namespace

LONG ControlCore::GetDownloadDiagnostics(DownloadDiagnostics* pDiagnostics) const {
  if (!pDiagnostics) return RESULT_INVALID_ARG;
  *pDiagnostics = lastDownload_;
  return 0;
}

LONG ControlCore::GetData(LONG lDataType, const HostFileRef* file, LONG /*lDataParam*/,
                          HGLOBAL* ppData, LONG* pSize) {
  if (!file || !ppData) return RESULT_INVALID_ARG;
  lastDownload_ = {};
  if (LONG result = camera_.Connect(); result < 0) return result;
  *ppData = nullptr;
  if (pSize) *pSize = 0;

  CameraFileRef ref;
  if (ToCameraFileRef(*file, &ref) != 0 || IsFolderRef(ref)) return RESULT_INVALID_ARG;

  if (lDataType == kDataFile || lDataType == kDataHostImage || lDataType == kDataAudio) {
    OwnedGlobalBlock block;
    const LONG read =
        ReadChunks(camera_, ref, lDataType == kDataAudio ? kSelectAudio : kSelectWholeFile,
                   hostProxy_ != nullptr, Text(kStrDownloading), pSize, &block, &lastDownload_);
    if (read != 0) return read;
    if (lDataType != kDataHostImage) {
      *ppData = block.Release();
      return 0;
    }
    block.Unlock();
    return ConvertForHost(hostProxy_, block, ppData);
  }

  const bool thumbnail = lDataType == kDataThumbnail || lDataType == kDataRawThumbnail;
  if (!thumbnail && lDataType != kDataScreennail && lDataType != kDataRawScreennail)
    return RESULT_INVALID_ARG;
  HGLOBAL image = nullptr;
  const LONG read = ReadImage(camera_, ref, thumbnail ? kSelectThumbnail : kSelectScreennail,
                              lDataType == kDataThumbnail, pSize, &image);
  if (read != 0) return read;
  if (lDataType == kDataScreennail) {
    OwnedGlobalBlock screennail;
    screennail.Adopt(image);
    return ConvertForHost(hostProxy_, screennail, ppData);
  }
  *ppData = image;
  return 0;
}

}  // namespace kavlo
