// The request shared by the read and write commands.
#include "commands/transfer_request.h"

#include <cstring>

#include "commands/message_format.h"

namespace kavlo {

using layout::TransferRequest;

void WriteTransferRequest(uint8_t* destination, uint16_t commandCode, const CameraFileRef& file,
                          TransferSelector selector, const TransferPosition& position) {
  BuildCommandHeader(destination, uint32_t(kTransferRequestSize) + position.length, commandCode);
  // The camera reference is already in its wire form (drive big-endian, texts zero-filled).
  std::memcpy(destination + TransferRequest::kFileRef, &file, sizeof(CameraFileRef));
  PutBe32(destination + TransferRequest::kSelector, selector);
  PutBe32(destination + TransferRequest::kOffset, position.offset);
  PutBe32(destination + TransferRequest::kLength, position.length);
  PutBe32(destination + TransferRequest::kTotalSize, position.totalSize);
}

}  // namespace kavlo
