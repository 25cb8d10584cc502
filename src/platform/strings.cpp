/*
 * Converts text between UTF-8 and UTF-16 one code point at a time: each input is decoded to a
 * char32_t, then appended in the other encoding. Bad input becomes U+FFFD while decoding, so the
 * two append helpers receive only valid code points and check nothing themselves. The BSTR
 * functions wrap these conversions and copy unit by unit.
 */
#include "platform/strings.h"

#include <cstdint>

#include "platform/no_throw.h"

namespace kavlo {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // U+1F600 leaves 0xF600 here: the top ten bits (0x3D) give 0xD83D and the low ten (0x200) give
    // 0xDE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (c >> 10));
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
  }
}

// Decodes one code point at utf8[*pos] and advances *pos past it (one byte for a malformed
// sequence, which gives U+FFFD).
char32_t DecodeUtf8(std::string_view utf8, size_t* pos) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(utf8[i]); };
  uint8_t lead = byte(*pos);
  size_t extra;
  char32_t c, minimum;
  if (lead < 0x80) {
    ++*pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, c = lead & 0x07, minimum = 0x10000;
  } else {
    ++*pos;
    return kReplacement;
  }
  // Needs *pos to be inside the input, or the subtraction would wrap. A three-byte lead with two
  // bytes left (2 <= 2) is cut short.
  if (utf8.size() - *pos <= extra) {
    ++*pos;
    return kReplacement;
  }
  for (size_t i = 1; i <= extra; ++i) {
    uint8_t b = byte(*pos + i);
    // Only the lead is skipped, so the byte that broke the sequence is decoded afresh: E2 41 42
    // gives U+FFFD, 'A', 'B'.
    if ((b & 0xC0) != 0x80) {
      ++*pos;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80, and ends up as two U+FFFD,
  // one per byte.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++*pos;
    return kReplacement;
  }
  *pos += extra + 1;
  return c;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input, since no byte yields more than one unit.
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) AppendUtf16(out, DecodeUtf8(utf8, &pos));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

BSTR Utf8ToBstr(std::string_view utf8) {
  // The units are gathered first, which can run out of memory too: null then, as promised.
  return CatchAsValue<BSTR>(nullptr, [&]() -> BSTR {
    std::u16string units = Utf8ToUtf16(utf8);
    BSTR bstr = SysAllocStringLen(nullptr, static_cast<UINT>(units.size()));
    if (!bstr) return nullptr;
    for (size_t i = 0; i < units.size(); ++i) bstr[i] = static_cast<OLECHAR>(units[i]);
    return bstr;
  });
}

std::string BstrToUtf8(BSTR bstr) {
  if (!bstr) return std::string();
  UINT length = SysStringLen(bstr);
  std::u16string units(length, u'\0');
  for (UINT i = 0; i < length; ++i) units[i] = static_cast<char16_t>(bstr[i]);
  return Utf16ToUtf8(units);
}

}  // namespace kavlo
