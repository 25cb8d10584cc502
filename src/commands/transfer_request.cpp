// The request shared by the read and write commands.
#include "commands/transfer_request.h"

#include <cstring>

#include "commands/message_format.h"

namespace kavlo {

void WriteTransferRequest(uint8_t* destination, uint16_t commandCode, const CameraFileRef& file,
                          TransferSelector selector, const TransferPosition& position) {
  BuildCommandHeader(destination, uint32_t(kTransferRequestSize) + position.length, commandCode);
  // The camera reference is already in its wire form (drive big-endian, texts zero-filled).
  std::memcpy(destination + kTransferFileRefOffset, &file, sizeof(CameraFileRef));
  PutBe32(destination + kTransferSelectorOffset, selector);
  PutBe32(destination + kTransferOffsetOffset, position.offset);
  PutBe32(destination + kTransferLengthOffset, position.length);
  PutBe32(destination + kTransferTotalSizeOffset, position.totalSize);
}

}  // namespace kavlo
