// OwnedGlobalBlock: a movable global memory block that a member is filling, freed on every path
// out of the member unless it is handed to the caller.
#pragma once

#include <cstdint>

#include "kavlo/platform.h"

namespace kavlo {

class OwnedGlobalBlock {
 public:
  OwnedGlobalBlock() = default;
  ~OwnedGlobalBlock() { Free(); }
  OwnedGlobalBlock(const OwnedGlobalBlock&) = delete;
  OwnedGlobalBlock& operator=(const OwnedGlobalBlock&) = delete;

  // Allocates a movable, zero-initialised block of `size` bytes (size > 0) and locks it. The
  // data address, or null when the block cannot be allocated or locked (nothing is kept then).
  uint8_t* AllocateLocked(SIZE_T size) {
    Free();
    handle_ = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (!handle_) return nullptr;
    data_ = static_cast<uint8_t*>(GlobalLock(handle_));
    if (!data_) Free();
    return data_;
  }
  // Takes over an unlocked block the member was handed (it frees any block it held first).
  void Adopt(HGLOBAL handle) {
    Free();
    handle_ = handle;
  }
  HGLOBAL Handle() const { return handle_; }
  uint8_t* Data() const { return data_; }
  // Unlocks the block and keeps it.
  void Unlock() {
    if (data_) GlobalUnlock(handle_);
    data_ = nullptr;
  }
  // Unlocks the block and hands it over: the caller owns it from now on.
  HGLOBAL Release() {
    if (data_) GlobalUnlock(handle_);
    data_ = nullptr;
    HGLOBAL handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void Free() {
    if (handle_) GlobalFree(handle_);
    handle_ = nullptr;
    data_ = nullptr;
  }

 private:
  HGLOBAL handle_ = nullptr;
  uint8_t* data_ = nullptr;
};

}  // namespace kavlo
