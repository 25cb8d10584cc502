#include "host_proxy.h"

#include <jerror.h>
#include <jpeglib.h>

#include <climits>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>
#include <string>

#include "bitmap_file.h"
#include "kavlo/results.h"

namespace kavlo::cli {

namespace {

// libjpeg reports fatal errors through error_exit, which must not return; ours jumps back to the
// conversion's trap. Every object the conversion must clean up after a jump lives in a state
// struct owned by the caller of the function that holds the setjmp, so no local of that function
// changes between setjmp and longjmp and no C++ destructor is skipped.
struct ErrorTrap {
  jpeg_error_mgr mgr;  // first, so the library's err pointer is also the trap's address
  std::jmp_buf jump;
  bool truncated;
};

void TrapErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}

// Warnings are not printed; a premature end of data marks the image as incomplete.
void TrapMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
    reinterpret_cast<ErrorTrap*>(cinfo->err)->truncated = true;
}
void QuietOutput(j_common_ptr) {}

void InstallTrap(ErrorTrap& trap) {
  jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = TrapErrorExit;
  trap.mgr.emit_message = TrapMessage;
  trap.mgr.output_message = QuietOutput;
  trap.truncated = false;
}

struct DecodeState {
  jpeg_decompress_struct cinfo;
  ErrorTrap trap;
  const uint8_t* jpeg;
  size_t size;
  HGLOBAL block = nullptr;
  bool locked = false;
};

void ReleaseBlock(HGLOBAL& block, bool& locked) {
  if (locked) GlobalUnlock(block);
  locked = false;
  if (block) GlobalFree(block);
  block = nullptr;
}

// Decodes into s.block; on success s.block holds the unlocked DIB.
LONG RunDecode(DecodeState& s) {
  s.cinfo.err = &s.trap.mgr;
  InstallTrap(s.trap);
  jpeg_create_decompress(&s.cinfo);
  if (setjmp(s.trap.jump)) {
    jpeg_destroy_decompress(&s.cinfo);
    ReleaseBlock(s.block, s.locked);
    return RESULT_BAD_RESPONSE;
  }
  jpeg_mem_src(&s.cinfo, s.jpeg, static_cast<unsigned long>(s.size));
  jpeg_read_header(&s.cinfo, TRUE);
  s.cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_calc_output_dimensions(&s.cinfo);
  DibShape shape;
  if (s.cinfo.output_components != 3 || s.cinfo.output_width > INT32_MAX ||
      s.cinfo.output_height > INT32_MAX ||
      !FitDibShape(int32_t(s.cinfo.output_width), int32_t(s.cinfo.output_height), shape)) {
    jpeg_destroy_decompress(&s.cinfo);
    return RESULT_INVALID_ARG;
  }
  s.block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kDibHeaderSize + shape.pixelBytes);
  uint8_t* base = s.block ? static_cast<uint8_t*>(GlobalLock(s.block)) : nullptr;
  s.locked = base != nullptr;
  if (!base) {
    jpeg_destroy_decompress(&s.cinfo);
    ReleaseBlock(s.block, s.locked);
    return RESULT_OUT_OF_MEMORY;
  }
  WriteDibHeader(base, shape);
  jpeg_start_decompress(&s.cinfo);
  while (s.cinfo.output_scanline < s.cinfo.output_height && !s.trap.truncated) {
    size_t fromBottom = size_t(shape.height) - 1 - s.cinfo.output_scanline;
    JSAMPROW row = base + kDibHeaderSize + fromBottom * shape.stride;
    if (jpeg_read_scanlines(&s.cinfo, &row, 1) != 1) break;
  }
  if (s.trap.truncated || s.cinfo.output_scanline < s.cinfo.output_height) {
    jpeg_destroy_decompress(&s.cinfo);
    ReleaseBlock(s.block, s.locked);
    return RESULT_BAD_RESPONSE;
  }
  jpeg_finish_decompress(&s.cinfo);
  jpeg_destroy_decompress(&s.cinfo);
  GlobalUnlock(s.block);
  s.locked = false;
  return RESULT_OK;
}

// Compressed bytes collect in a malloc'ed buffer that grows by doubling.
struct MemorySink {
  jpeg_destination_mgr mgr;  // first, so the library's dest pointer is also the sink's address
  uint8_t* data = nullptr;
  size_t capacity = 0;
  size_t used = 0;
  ~MemorySink() { std::free(data); }
};

bool Grow(MemorySink& sink) {
  size_t capacity = sink.capacity ? sink.capacity * 2 : 64 * 1024;
  void* bigger = std::realloc(sink.data, capacity);
  if (!bigger) return false;
  sink.data = static_cast<uint8_t*>(bigger);
  sink.mgr.next_output_byte = sink.data + sink.capacity;
  sink.mgr.free_in_buffer = capacity - sink.capacity;
  sink.capacity = capacity;
  return true;
}

void SinkInit(j_compress_ptr cinfo) {
  auto* sink = reinterpret_cast<MemorySink*>(cinfo->dest);
  if (!Grow(*sink)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}
boolean SinkEmpty(j_compress_ptr cinfo) {
  auto* sink = reinterpret_cast<MemorySink*>(cinfo->dest);
  // The library calls this only when the whole buffer is full.
  if (!Grow(*sink)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  return TRUE;
}
void SinkTerm(j_compress_ptr cinfo) {
  auto* sink = reinterpret_cast<MemorySink*>(cinfo->dest);
  sink->used = sink->capacity - sink->mgr.free_in_buffer;
}

struct EncodeState {
  jpeg_compress_struct cinfo;
  ErrorTrap trap;
  MemorySink sink;
  const uint8_t* pixels;
  DibShape shape;
  int quality;
};

// Encodes s.pixels into s.sink; true on success.
bool RunEncode(EncodeState& s) {
  s.cinfo.err = &s.trap.mgr;
  InstallTrap(s.trap);
  jpeg_create_compress(&s.cinfo);
  if (setjmp(s.trap.jump)) {
    jpeg_destroy_compress(&s.cinfo);
    return false;
  }
  s.sink.mgr.init_destination = SinkInit;
  s.sink.mgr.empty_output_buffer = SinkEmpty;
  s.sink.mgr.term_destination = SinkTerm;
  s.cinfo.dest = &s.sink.mgr;
  s.cinfo.image_width = JDIMENSION(s.shape.width);
  s.cinfo.image_height = JDIMENSION(s.shape.height);
  s.cinfo.input_components = 3;
  s.cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&s.cinfo);
  jpeg_set_quality(&s.cinfo, s.quality, TRUE);
  jpeg_start_compress(&s.cinfo, TRUE);
  while (s.cinfo.next_scanline < s.cinfo.image_height) {
    size_t fromBottom = size_t(s.shape.height) - 1 - s.cinfo.next_scanline;
    // The library only reads input rows; its row type is not const.
    JSAMPROW row = const_cast<uint8_t*>(s.pixels + fromBottom * s.shape.stride);
    jpeg_write_scanlines(&s.cinfo, &row, 1);
  }
  jpeg_finish_compress(&s.cinfo);
  jpeg_destroy_compress(&s.cinfo);
  return true;
}

}  // namespace

LONG JpegToDibBlock(const uint8_t* jpeg, size_t size, HGLOBAL* target) {
  if (!target) return RESULT_INVALID_ARG;
  *target = nullptr;
  if (!jpeg || size == 0 || size > ULONG_MAX) return RESULT_BAD_RESPONSE;
  DecodeState state{};
  state.jpeg = jpeg;
  state.size = size;
  LONG result = RunDecode(state);
  if (result == RESULT_OK) *target = state.block;
  return result;
}

LONG DibToJpegBlock(const uint8_t* dib, size_t size, int quality, HGLOBAL* target) {
  if (!target) return RESULT_INVALID_ARG;
  *target = nullptr;
  if (!dib) return RESULT_INVALID_ARG;
  EncodeState state{};
  std::string error;
  if (!CheckDib({dib, size}, state.shape, error)) return RESULT_INVALID_ARG;
  state.pixels = dib + kDibHeaderSize;
  state.quality = quality;
  if (!RunEncode(state)) return RESULT_BAD_RESPONSE;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, state.sink.used);
  void* out = block ? GlobalLock(block) : nullptr;
  if (!out) {
    if (block) GlobalFree(block);
    return RESULT_OUT_OF_MEMORY;
  }
  std::memcpy(out, state.sink.data, state.sink.used);
  GlobalUnlock(block);
  *target = block;
  return RESULT_OK;
}

JpegHostProxy* JpegHostProxy::Create() {
  return new JpegHostProxy();
}

HRESULT JpegHostProxy::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  if (riid != IID_IUnknown && riid != IID_IHostProxy) return E_NOINTERFACE;
  *ppvObject = static_cast<IHostProxy*>(this);
  AddRef();
  return S_OK;
}

ULONG JpegHostProxy::AddRef() {
  return ++refs_;
}

ULONG JpegHostProxy::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

LONG JpegHostProxy::ConvertFormat(LONG sourceFormat, HGLOBAL source, LONG targetFormat,
                                  HGLOBAL* target, LONG /*flags*/) {
  if (!target) return RESULT_INVALID_ARG;
  *target = nullptr;
  bool decode = sourceFormat == kFormatJpeg && targetFormat == kFormatHostImage;
  bool encode = sourceFormat == kFormatHostImage && targetFormat == kFormatJpeg;
  if (!source || (!decode && !encode)) return RESULT_INVALID_ARG;
  SIZE_T size = GlobalSize(source);
  auto* bytes = static_cast<const uint8_t*>(GlobalLock(source));
  if (!bytes) return RESULT_INVALID_ARG;
  LONG result = decode ? JpegToDibBlock(bytes, size, target)
                       : DibToJpegBlock(bytes, size, kJpegQuality, target);
  GlobalUnlock(source);
  // A download hands its JPEG block over to the proxy once the conversion succeeds; an upload's
  // host image stays the caller's.
  if (decode && result >= 0) GlobalFree(source);
  return result;
}

}  // namespace kavlo::cli
