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
#include <string>

#include "commands/file_ref.h"
#include "commands/global_block.h"
#include "commands/message_format.h"
#include "commands/thumbnail.h"
#include "commands/transfer_request.h"
#include "component/progress_window.h"
#include "component/string_table.h"
#include "kavlo/kavlo_ctrl.h"
#include "link/serial_link.h"

namespace kavlo {

namespace {

constexpr uint32_t kChunkPauseMs = 40;
constexpr uint32_t kProgressStepBytes = 4000;
// Consecutive chunks without data after which the camera is taken to make no progress.
constexpr int kMaxEmptyChunks = 8;

// ChunkAnswer fields.
constexpr size_t kChunkOffsetField = 12;
constexpr size_t kChunkLengthField = 16;
constexpr size_t kChunkTotalSizeField = 20;
constexpr size_t kFileDataOffset = 24;
constexpr size_t kAudioDataOffset = 28;

// ImageAnswer fields.
constexpr size_t kImageSizeField = 24;
constexpr size_t kImageHeightField = 28;
constexpr size_t kImageWidthField = 32;
constexpr size_t kImageDataOffset = 40;

// Size used for a thumbnail whose answer gives a zero width or height.
constexpr uint32_t kDefaultThumbnailWidth = 80;
constexpr uint32_t kDefaultThumbnailHeight = 60;

constexpr LONG kTypeFile = LONG(FourCC("file"));
constexpr LONG kTypeHostImage = LONG(FourCC("bkst"));
constexpr LONG kTypeAudio = LONG(FourCC("audo"));
constexpr LONG kTypeThumbnail = LONG(FourCC("thum"));
constexpr LONG kTypeRawThumbnail = LONG(FourCC("rthm"));
constexpr LONG kTypeScreennail = LONG(FourCC("snal"));
constexpr LONG kTypeRawScreennail = LONG(FourCC("rscn"));
constexpr LONG kFormatJpeg = LONG(FourCC("JPEG"));

// The outcome of a download step: a result code, and whether it came from a failed exchange
// (the member then takes the link down).
struct StepResult {
  LONG result = 0;
  bool exchangeFailed = false;
};

// Reads a whole file (selector 0) or its audio (selector 2) chunk by chunk into `block`, which
// it allocates from the first answer's totalSize; from then on a progress window is shown when
// `showProgress`. *pSize gets the totalSize as soon as it is known.
StepResult ReadChunks(SerialLink& link, const CameraFileRef& file, TransferSelector selector,
                      bool showProgress, const std::string& progressText, LONG* pSize,
                      OwnedGlobalBlock* block) {
  const size_t dataOffset = selector == kSelectAudio ? kAudioDataOffset : kFileDataOffset;
  uint8_t request[kTransferRequestSize];
  std::unique_ptr<ProgressWindow> window;
  uint32_t blockSize = 0;
  uint32_t nextOffset = 0;
  uint32_t stepsShown = 0;
  int emptyChunks = 0;

  for (;;) {
    WriteTransferRequest(request, kCmdGetData, file, selector, {nextOffset, 0, 0});
    link.BusyWait(kChunkPauseMs);
    if (link.Exchange(kCmdGetData, request, int32_t(kTransferRequestSize)) < 0)
      return {RESULT_COMM_FAILED, true};
    if (LONG status = ResponseStatus(link.Response()); status != 0) return {status};

    FieldReader answer(link.Response());
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t totalSize = 0;
    if (!answer.Be32(kChunkOffsetField, &offset) || !answer.Be32(kChunkLengthField, &length) ||
        !answer.Be32(kChunkTotalSizeField, &totalSize))
      return {RESULT_BAD_RESPONSE};

    if (!block->Handle()) {
      if (totalSize == 0) return {RESULT_INVALID_ARG};
      if (pSize) *pSize = LONG(totalSize);
      if (!block->AllocateLocked(totalSize)) return {RESULT_OUT_OF_MEMORY};
      blockSize = totalSize;
      if (showProgress) {
        window = ProgressWindow::Create();
        if (window)
          window->Begin(SHORT(totalSize / kProgressStepBytes),
                        progressText + std::string(FieldText(file.fileName, sizeof file.fileName)));
      }
    }

    // The chunk must continue the data exactly where it stands and fit both the block and the
    // message; the whole data keeps the size the first answer gave.
    if (offset != nextOffset || totalSize != blockSize || uint64_t(offset) + length > blockSize ||
        !answer.Has(dataOffset, length))
      return {RESULT_BAD_RESPONSE};
    if (length == 0) {
      if (++emptyChunks >= kMaxEmptyChunks) return {RESULT_BAD_RESPONSE};
    } else {
      emptyChunks = 0;
    }
    const uint32_t next = offset + length;

    if (window) {
      const uint32_t target = next / kProgressStepBytes;
      for (; stepsShown < target; ++stepsShown) window->StepIt();
      if (window->Cancelled()) return {RESULT_CANCELLED};
    }

    answer.CopyBytes(dataOffset, length, block->Data() + offset);
    nextOffset = next;
    if (nextOffset >= blockSize) return {0};
  }
}

// Reads a thumbnail (selector 1) or screennail (selector 3) answer. For a raw image the bytes
// are copied into `block` unchanged; for `convertThumbnail` they are reordered and turned into
// a bitmap block. *pSize gets the byte size of what `block` receives.
StepResult ReadImage(SerialLink& link, const CameraFileRef& file, TransferSelector selector,
                     bool convertThumbnail, LONG* pSize, HGLOBAL* result) {
  uint8_t request[kTransferRequestSize];
  WriteTransferRequest(request, kCmdGetData, file, selector, {});
  if (link.Exchange(kCmdGetData, request, int32_t(kTransferRequestSize)) < 0)
    return {RESULT_COMM_FAILED, true};
  if (LONG status = ResponseStatus(link.Response()); status != 0) return {status};

  FieldReader answer(link.Response());
  uint32_t size = 0;
  if (!answer.Be32(kImageSizeField, &size)) return {RESULT_BAD_RESPONSE};
  // A thumbnail's size is read as a signed number.
  if (size == 0 || (convertThumbnail && int32_t(size) < 0)) return {RESULT_INVALID_ARG};
  if (!answer.Has(kImageDataOffset, size)) return {RESULT_BAD_RESPONSE};

  if (!convertThumbnail) {
    OwnedGlobalBlock block;
    if (pSize) *pSize = LONG(size);
    uint8_t* data = block.AllocateLocked(size);
    if (!data) return {RESULT_OUT_OF_MEMORY};
    answer.CopyBytes(kImageDataOffset, size, data);
    *result = block.Release();
    return {0};
  }

  uint32_t width = 0;
  uint32_t height = 0;
  if (!answer.Be32(kImageWidthField, &width) || !answer.Be32(kImageHeightField, &height))
    return {RESULT_BAD_RESPONSE};
  if (width == 0 || height == 0) {
    width = kDefaultThumbnailWidth;
    height = kDefaultThumbnailHeight;
  }
  // The pixel pairs the image needs must all lie inside the message.
  const size_t available = answer.Size() - kImageDataOffset;
  const uint64_t rowBytes = (uint64_t(width) + 1) / 2 * 4;
  if (rowBytes > available / height) return {RESULT_BAD_RESPONSE};

  uint8_t* pixels = link.MessageBuffer() + kImageDataOffset;
  ReorderThumbnailPairs(pixels, size);
  SIZE_T bitmapSize = 0;
  HGLOBAL bitmap =
      ThumbnailToBitmap(pixels, available, int32_t(width), int32_t(height), &bitmapSize);
  if (!bitmap) return {RESULT_OUT_OF_MEMORY};
  if (pSize) *pSize = LONG(bitmapSize);
  *result = bitmap;
  return {0};
}

// Asks the host proxy to turn the downloaded JPEG block into the host's image form at *ppData.
// Without a proxy (RESULT_INVALID_ARG) or when the conversion fails (its code) the JPEG block is
// freed here; after a successful conversion it is the proxy's.
LONG ConvertForHost(IHostProxy* proxy, HGLOBAL jpeg, HGLOBAL* ppData) {
  if (!proxy) {
    GlobalFree(jpeg);
    return RESULT_INVALID_ARG;
  }
  const LONG result = proxy->ConvertFormat(kFormatJpeg, jpeg, kTypeHostImage, ppData, -1);
  if (result < 0) {
    *ppData = nullptr;
    GlobalFree(jpeg);
    return result;
  }
  // After a successful conversion the downloaded block is the proxy's: it keeps or releases it
  // under the host's own rules, so the control must not free it (a proxy that kept it would be
  // left with a dangling handle).
  return 0;
}

}  // namespace

LONG CKavloCtrl::GetData(LONG lDataType, const HostFileRef* file, LONG /*lDataParam*/,
                         HGLOBAL* ppData, LONG* pSize) {
  if (!file || !ppData) return RESULT_INVALID_ARG;
  if (LONG result = EnsureConnected(); result < 0) return result;
  *ppData = nullptr;
  if (pSize) *pSize = 0;

  CameraFileRef ref;
  if (ToCameraFileRef(*file, &ref) != 0 || IsFolderRef(ref)) return RESULT_INVALID_ARG;

  if (lDataType == kTypeFile || lDataType == kTypeHostImage || lDataType == kTypeAudio) {
    OwnedGlobalBlock block;
    const StepResult step =
        ReadChunks(*link_, ref, lDataType == kTypeAudio ? kSelectAudio : kSelectWholeFile,
                   hostProxy_ != nullptr, Text(kStrDownloading), pSize, &block);
    if (step.exchangeFailed) return DropAfterFailure();
    if (step.result != 0) return step.result;
    if (lDataType != kTypeHostImage) {
      *ppData = block.Release();
      return 0;
    }
    return ConvertForHost(hostProxy_, block.Release(), ppData);
  }

  const bool thumbnail = lDataType == kTypeThumbnail || lDataType == kTypeRawThumbnail;
  if (!thumbnail && lDataType != kTypeScreennail && lDataType != kTypeRawScreennail)
    return RESULT_INVALID_ARG;
  HGLOBAL image = nullptr;
  const StepResult step = ReadImage(*link_, ref, thumbnail ? kSelectThumbnail : kSelectScreennail,
                                    lDataType == kTypeThumbnail, pSize, &image);
  if (step.exchangeFailed) return DropAfterFailure();
  if (step.result != 0) return step.result;
  if (lDataType == kTypeScreennail) return ConvertForHost(hostProxy_, image, ppData);
  *ppData = image;
  return 0;
}

}  // namespace kavlo
