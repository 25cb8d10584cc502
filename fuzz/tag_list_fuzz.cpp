// Fuzz target for the readers of camera answers: FieldReader and TagListReader.
//
// The input is taken as a received answer. It is copied into a heap buffer of exactly its size,
// so AddressSanitizer reports any read past the end of the message.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "commands/message_format.h"
#include "kavlo/records.h"

namespace {

volatile uint32_t g_sink;

void Consume(uint32_t v) {
  g_sink = g_sink + v;
}
void Consume(std::string_view text) {
  for (char c : text) Consume(static_cast<uint8_t>(c));
}

void ReadItem(const kavlo::TagItemView& item) {
  Consume(item.Name());
  Consume(item.Type());
  Consume(item.Value32());
  Consume(item.Text());
  for (uint8_t b : item.Block16()) Consume(b);
  // The record block a member would hand out, at exactly its size.
  const size_t size = kavlo::FeatureValueSize(item.Type());
  std::unique_ptr<uint8_t[]> record(new uint8_t[size]);
  item.CopyToValueRecord(reinterpret_cast<kavlo::FeatureValueRecord*>(record.get()));
  uint8_t wire[32];
  kavlo::PutFeatureValue(wire, reinterpret_cast<const kavlo::FeatureValueRecord*>(record.get()));
  Consume(wire[0]);
  kavlo::HostDateTime t = kavlo::DateTimeFromTagValues(item.Value32(), item.Type());
  Consume(t.year + t.second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  const std::span<const uint8_t> message(copy.get(), size);

  Consume(static_cast<uint32_t>(kavlo::ResponseStatus(message)));

  // Fields at offsets taken from the answer itself, as a member reading counts and lengths would.
  kavlo::FieldReader r(message);
  uint32_t length = 0;
  if (r.Be32(0, &length)) {
    Consume(length);
    for (size_t offset : {size_t(length), size_t(length) + 4, size_t(length & 0xFFFF)}) {
      uint32_t v32;
      int32_t s32;
      std::string_view text;
      std::span<const uint8_t> bytes;
      if (r.Be32(offset, &v32)) Consume(v32);
      if (r.Be32(offset, &s32)) Consume(static_cast<uint32_t>(s32));
      if (r.Text(offset, 32, &text)) Consume(text);
      if (r.Bytes(offset, length & 0xFF, &bytes))
        for (uint8_t b : bytes) Consume(b);
    }
  }

  kavlo::TagListReader list(message);
  Consume(list.AnnouncedCount());
  for (uint32_t i = 0; i < list.Count(); ++i) ReadItem(*list.Item(i));
  for (size_t i = 0; i < 4; ++i)
    if (auto item = list.ItemInMessage(i)) ReadItem(*item);
  if (auto item = list.ItemInMessage(list.AnnouncedCount())) ReadItem(*item);
  return 0;
}
