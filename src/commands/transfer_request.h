// The 80-byte TransferRequest that opens both the read command (GetData) and the write command
// (SetData): header, the file's camera reference, and where in the data this message stands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavlo/records.h"
#include "link/message_layouts.h"

namespace kavlo {

constexpr size_t kTransferRequestSize = layout::TransferRequest::kSize;

// Which data of a file a transfer moves.
enum TransferSelector : uint32_t {
  kSelectWholeFile = 0,
  kSelectThumbnail = 1,
  kSelectAudio = 2,
  kSelectScreennail = 3,
};

// Where one message stands in the data: the position of its chunk, the bytes it carries (writes;
// 0 in reads) and the size of the whole data (writes; 0 in reads).
struct TransferPosition {
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t totalSize = 0;
};

// Writes the 80 request bytes at `destination` (which must hold them): a header for
// `commandCode` whose total length is 80 + position.length, the camera reference, the selector
// and the three position fields, all big-endian. Data bytes of a write go behind, at offset 80;
// the caller puts them there.
void WriteTransferRequest(uint8_t* destination, uint16_t commandCode, const CameraFileRef& file,
                          TransferSelector selector, const TransferPosition& position);

}  // namespace kavlo
