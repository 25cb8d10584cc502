// The program's host proxy: converts the camera's JPEG data to and from the host image form
// 'bkst' (a packed 24-bit bottom-up DIB, see bitmap_file.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "kavlo/host.h"
#include "kavlo/records.h"

namespace kavlo::cli {

constexpr int kJpegQuality = 90;

class JpegHostProxy final : public IHostProxy {
 public:
  // A new proxy holding one reference, which the caller releases with Release().
  static JpegHostProxy* Create();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // 'JPEG' -> 'bkst' decodes; 'bkst' -> 'JPEG' encodes at quality 90. On success returns 0 and
  // stores at *target a new movable, zero-initialised, unlocked global block that the caller
  // frees with GlobalFree. A decoded JPEG source (the control's downloaded block) is taken over
  // and freed on success; an encoded DIB source stays its owner's, unlocked. On failure *target
  // is null and the result is RESULT_INVALID_ARG (null arguments, unknown formats, a DIB whose
  // header does not fit its block), RESULT_BAD_RESPONSE (JPEG data that cannot be decoded) or
  // RESULT_OUT_OF_MEMORY. `flags` is not used.
  LONG STDMETHODCALLTYPE ConvertFormat(LONG sourceFormat, HGLOBAL source, LONG targetFormat,
                                       HGLOBAL* target, LONG flags) override;

 private:
  JpegHostProxy() = default;
  ~JpegHostProxy() = default;
  std::atomic<ULONG> refs_{1};
};

// Decodes JPEG bytes into a new packed-DIB global block at *target (caller frees). Returns 0,
// RESULT_BAD_RESPONSE for data that is not a complete decodable JPEG, RESULT_INVALID_ARG for an
// image too large to hold, or RESULT_OUT_OF_MEMORY.
LONG JpegToDibBlock(const uint8_t* jpeg, size_t size, HGLOBAL* target);

// Encodes a packed DIB (checked with CheckDib) into a new global block of exactly the JPEG's
// size at *target (caller frees). Returns 0, RESULT_INVALID_ARG for a DIB that fails the check,
// RESULT_BAD_RESPONSE when the encoder fails, or RESULT_OUT_OF_MEMORY.
LONG DibToJpegBlock(const uint8_t* dib, size_t size, int quality, HGLOBAL* target);

}  // namespace kavlo::cli
