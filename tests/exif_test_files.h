// JPEG files with an EXIF block, made byte by byte for the tests of the EXIF date reader and of
// the downloads that take a picture's date from it.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace kavlo::cli {

// An ASCII entry of an EXIF folder (IFD): its tag and its text (the NUL is added).
struct ExifEntry {
  uint16_t tag;
  std::string text;
};

constexpr uint16_t kExifDateTime = 0x0132;
constexpr uint16_t kExifDateTimeOriginal = 0x9003;
constexpr uint16_t kExifDateTimeDigitized = 0x9004;
constexpr uint16_t kExifOffsetTimeOriginal = 0x9011;

// The TIFF structure of an EXIF block: the main image's folder with `main` (and a pointer to
// the EXIF folder when `exif` has entries), then the EXIF folder, then the texts too long to
// stand in their entries.
inline std::vector<uint8_t> ExifTiff(const std::vector<ExifEntry>& main,
                                     const std::vector<ExifEntry>& exif, bool bigEndian = false) {
  std::vector<uint8_t> out;
  auto u16 = [&](uint32_t v) {
    out.push_back(uint8_t(bigEndian ? v >> 8 : v));
    out.push_back(uint8_t(bigEndian ? v : v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    if (bigEndian) {
      u16(v >> 16), u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF), u16(v >> 16);
    }
  };
  const size_t mainCount = main.size() + (exif.empty() ? 0 : 1);
  const uint32_t mainAt = 8;
  const uint32_t exifAt = mainAt + 2 + 12 * uint32_t(mainCount) + 4;
  uint32_t dataAt = exifAt + (exif.empty() ? 0 : 2 + 12 * uint32_t(exif.size()) + 4);
  std::vector<uint8_t> data;
  auto entry = [&](const ExifEntry& e) {
    const uint32_t count = uint32_t(e.text.size() + 1);
    u16(e.tag), u16(2), u32(count);
    if (count <= 4) {
      std::string inline4 = e.text;
      inline4.resize(4, '\0');
      out.insert(out.end(), inline4.begin(), inline4.end());
    } else {
      u32(dataAt + uint32_t(data.size()));
      data.insert(data.end(), e.text.begin(), e.text.end());
      data.push_back(0);
    }
  };
  const char order = bigEndian ? 'M' : 'I';
  out.push_back(uint8_t(order));
  out.push_back(uint8_t(order));
  u16(42), u32(mainAt);
  u16(uint32_t(mainCount));
  for (const ExifEntry& e : main) entry(e);
  if (!exif.empty()) u16(0x8769), u16(4), u32(1), u32(exifAt);
  u32(0);
  if (!exif.empty()) {
    u16(uint32_t(exif.size()));
    for (const ExifEntry& e : exif) entry(e);
    u32(0);
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A JPEG file: SOI, the segments `before` (whole, markers included), an APP1 segment holding
// "Exif\0\0" and `tiff`, a start of scan with a few bytes of picture data, and EOI.
inline std::vector<uint8_t> ExifJpeg(const std::vector<uint8_t>& tiff,
                                     const std::vector<uint8_t>& before = {}) {
  const size_t length = 2 + 6 + tiff.size();
  const uint8_t app1[] = {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length), 'E', 'x', 'i', 'f',
                          0,    0};
  const uint8_t scan[] = {0xFF, 0xDA, 0x00, 0x02, 0x12, 0x34, 0x56, 0xFF, 0xD9};
  std::vector<uint8_t> out = {0xFF, 0xD8};
  out.insert(out.end(), before.begin(), before.end());
  out.insert(out.end(), std::begin(app1), std::end(app1));
  out.insert(out.end(), tiff.begin(), tiff.end());
  out.insert(out.end(), std::begin(scan), std::end(scan));
  return out;
}

// A JPEG taken at `date` ("YYYY:MM:DD HH:MM:SS") by its EXIF DateTimeOriginal.
inline std::vector<uint8_t> JpegTakenAt(const std::string& date) {
  return ExifJpeg(ExifTiff({}, {{kExifDateTimeOriginal, date}}));
}

}  // namespace kavlo::cli
