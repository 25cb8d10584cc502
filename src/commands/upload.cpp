// SetData: writes a file to the camera from a block of the host's global memory, in write
// messages of at most 17,920 data bytes, while the progress window shows "Uploading NAME" and
// lets the user cancel. A cancelled upload is erased from the camera again. An image in the
// host's own form ('bkst') is first turned into JPEG by the host proxy.
#include <cstdint>
#include <cstring>
#include <memory>

#include "commands/file_ref.h"
#include "commands/message_format.h"
#include "commands/task_buffer.h"
#include "commands/transfer_request.h"
#include "component/control_core.h"
#include "component/progress_window.h"
#include "component/string_table.h"

namespace kavlo {

namespace {

constexpr uint32_t kMaxChunkBytes = 17920;
constexpr size_t kWriteBufferSize = kTransferRequestSize + kMaxChunkBytes;  // 18,000
constexpr uint32_t kProgressStepBytes = 4000;

// The bytes an upload sends: the caller's block, or the JPEG block the host proxy made, which
// the upload owns and frees. The source stays locked while the object lives.
class UploadSource {
 public:
  UploadSource() = default;
  ~UploadSource() { Release(); }
  UploadSource(const UploadSource&) = delete;
  UploadSource& operator=(const UploadSource&) = delete;

  void Set(HGLOBAL handle, uint32_t size, bool owned) {
    handle_ = handle;
    size_ = size;
    owned_ = owned;
  }
  // Locks the block. False when it holds bytes to send but cannot be locked.
  bool Lock() {
    data_ = static_cast<const uint8_t*>(GlobalLock(handle_));
    return data_ != nullptr || size_ == 0;
  }
  // Unlocks the block and frees it when the upload owns it.
  void Release() {
    if (data_) GlobalUnlock(handle_);
    if (owned_) GlobalFree(handle_);
    data_ = nullptr;
    owned_ = false;
  }
  const uint8_t* Data() const { return data_; }
  uint32_t Size() const { return size_; }

 private:
  HGLOBAL handle_ = nullptr;
  uint32_t size_ = 0;
  bool owned_ = false;
  const uint8_t* data_ = nullptr;
};

}  // namespace

LONG ControlCore::SetData(LONG lDataType, const HostFileRef* file, LONG /*lDataParam*/,
                          HGLOBAL pData, LONG lSize) {
  if (!file || !pData) return RESULT_INVALID_ARG;
  // A plain file is sent from the caller's block: never read past it.
  if (lDataType == kDataFile && (lSize < 0 || SIZE_T(lSize) > GlobalSize(pData)))
    return RESULT_INVALID_ARG;
  if (LONG result = camera_.Connect(); result < 0) return result;

  TaskBuffer buffer(static_cast<uint8_t*>(CoTaskMemAlloc(kWriteBufferSize)));
  if (!buffer) return RESULT_OUT_OF_MEMORY;
  CameraFileRef ref;
  if (ToCameraFileRef(*file, &ref) != 0 || IsFolderRef(ref)) return RESULT_INVALID_ARG;

  UploadSource source;
  if (lDataType == kDataHostImage) {
    if (!hostProxy_) return RESULT_INVALID_ARG;
    HGLOBAL jpeg = nullptr;
    const LONG converted = hostProxy_->ConvertFormat(kDataHostImage, pData, kFormatJpeg, &jpeg, -1);
    if (converted < 0) return converted;
    const SIZE_T size = GlobalSize(jpeg);
    // The upload owns the converted block (the proxy handing back the caller's own block
    // excepted) and frees it on every path from here.
    source.Set(jpeg, uint32_t(size), jpeg != pData);
    if (size > UINT32_MAX) return RESULT_INVALID_ARG;
  } else if (lDataType == kDataFile) {
    source.Set(pData, uint32_t(lSize), false);
  } else {
    return RESULT_INVALID_ARG;
  }
  const uint32_t total = source.Size();

  std::unique_ptr<ProgressWindow> window;
  if (hostProxy_) {
    window = ProgressWindow::Create();
    if (window)
      window->Begin(SHORT(total / kProgressStepBytes), Text(kStrUploading),
                    FieldText(ref.fileName, sizeof ref.fileName));
  }
  if (!source.Lock()) return RESULT_INVALID_ARG;

  uint32_t sent = 0;
  uint32_t stepsShown = 0;
  bool cancelled = false;
  bool written = false;  // a write message reached the camera: the file there has been touched
  for (bool last = false; !last;) {
    if (window) {
      const uint32_t target = sent / kProgressStepBytes;
      for (; stepsShown < target; ++stepsShown) window->StepIt();
      if (window->Cancelled()) {
        cancelled = true;
        break;
      }
    }
    // A chunk of exactly the remaining 17,920 bytes is not the last one: an upload whose size
    // is a multiple of 17,920 (0 included) ends with a message that carries no data.
    uint32_t n = kMaxChunkBytes;
    if (uint64_t(sent) + kMaxChunkBytes > total) {
      n = total - sent;
      last = true;
    }
    WriteTransferRequest(buffer.get(), kCmdSetData, ref, kSelectWholeFile, {sent, n, total});
    if (n > 0) std::memcpy(buffer.get() + kTransferRequestSize, source.Data() + sent, n);
    if (LONG status = camera_.Call({buffer.get(), kTransferRequestSize + n}); status != 0)
      return status;
    written = true;
    sent += n;
  }

  window.reset();  // hides it
  if (cancelled) {
    buffer.reset();
    source.Release();
    // Removes what was written; its result does not change ours. Cancelled before the first
    // message, the upload wrote nothing, and a file of that name is not its to erase.
    if (written) EraseFile(file);
    return RESULT_CANCELLED;
  }
  return 0;
}

}  // namespace kavlo
