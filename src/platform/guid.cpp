/*
 * Converts GUIDs between registry text and binary form and orders them by value. Both conversions
 * work at fixed positions instead of scanning for separators. Parsing collects the fields in a
 * local GUID through ReadHex, so a bad digit anywhere leaves the caller's GUID as it was.
 */
#include "platform/guid.h"

#include <cstdint>
#include <cstring>

namespace kavlo {

namespace {

// Both letter cases map to the same value: 'b' and 'B' give 11. The result is -1 for every other
// character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at text[pos]; false when one is not a hex digit.
bool ReadHex(std::string_view text, size_t pos, size_t digits, uint32_t* value) {
  uint32_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    int h = HexValue(text[pos + i]);
    if (h < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(h);
  }
  *value = v;
  return true;
}

}  // namespace

bool ParseGuid(std::string_view text, GUID* out) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return false;
    text = text.substr(1, 36);
  }
  // Text with only one brace has 37 characters and fails here. The fixed indexes below rely on
  // this length.
  if (text.size() != 36) return false;
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
  GUID g;
  uint32_t v;
  if (!ReadHex(text, 0, 8, &v)) return false;
  g.Data1 = v;
  if (!ReadHex(text, 9, 4, &v)) return false;
  g.Data2 = static_cast<uint16_t>(v);
  if (!ReadHex(text, 14, 4, &v)) return false;
  g.Data3 = static_cast<uint16_t>(v);
  // The step from 21 to 24 skips the dash at index 23.
  static constexpr size_t kBytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; ++i) {
    if (!ReadHex(text, kBytePos[i], 2, &v)) return false;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  *out = g;
  return true;
}

std::string FormatGuid(const GUID& guid) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(38);
  auto put = [&](uint32_t value, int digits) {
    // Highest digit first, leading zeros kept: 0x1F with 4 digits gives "001F".
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) s += kHex[(value >> shift) & 0xF];
  };
  s += '{';
  put(guid.Data1, 8);
  s += '-';
  put(guid.Data2, 4);
  s += '-';
  put(guid.Data3, 4);
  s += '-';
  put(guid.Data4[0], 2);
  put(guid.Data4[1], 2);
  s += '-';
  for (int i = 2; i < 8; ++i) put(guid.Data4[i], 2);
  s += '}';
  return s;
}

bool GuidLess::operator()(const GUID& a, const GUID& b) const {
  if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
  if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
  if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
  // memcmp compares the bytes as unsigned values, first byte first.
  return std::memcmp(a.Data4, b.Data4, sizeof a.Data4) < 0;
}

}  // namespace kavlo
