// Fuzz target for the EXIF date reader: any bytes as a downloaded file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "picture_date.h"

using namespace kavlo::cli;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the file on the heap, so any read past its end is caught.
  std::unique_ptr<uint8_t[]> file(new uint8_t[size]);
  if (size) std::memcpy(file.get(), data, size);
  const std::optional<PictureDate> date = ExifPictureDate({file.get(), size});
  // A date it finds is one there can be, and names a moment.
  if (date && (!IsValidPictureDate(*date) || !PictureTime(*date))) std::abort();
  return 0;
}
