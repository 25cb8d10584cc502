/*
 * Builds the emulated camera's content, either as a fixed default camera or from a JSON state file
 * laid over a given model. Pictures pass through RgbImage: test bars are drawn or a JPEG is
 * decoded, then scaled, and turned into JPEG bytes by way of an in-memory DIB or into the
 * thumbnail's pixel pairs. For a state file, LoadStateFile parses the text and hands one
 * StateReader to the basic, settings, file and feature readers in turn. The readers share the
 * caller's error string, and the first failure ends the load, by which time earlier keys have
 * already changed the model.
 */
#include "emulated_content.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bitmap_file.h"
#include "host_proxy.h"
#include "kavlo/platform.h"
#include "parse_values.h"

namespace kavlo::cli {

using nlohmann::json;

namespace {

// Both limits are 64 MiB (67108864 bytes); the second applies to each named file by itself, not to
// their sum.
constexpr size_t kMaxStateFile = 64u << 20;    // the JSON itself
constexpr size_t kMaxContentFile = 64u << 20;  // one file's content

// RGB pixels, three bytes each, rows top down.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  // Holds width * height * 3 bytes; pixel (x, y) starts at (y * width + x) * 3, computed in size_t
  // so that the product is not cut to 32 bits.
  std::vector<uint8_t> rgb;
};

// Draws eight upright bars that darken towards the bottom. Each step of the seed moves the colours
// one bar to the left, so seed 8 gives the same picture as seed 0.
RgbImage MakeTestRgb(uint32_t width, uint32_t height, uint32_t seed) {
  static const uint8_t kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235},
                                      {16, 235, 16},   {235, 16, 235}, {235, 16, 16},
                                      {16, 16, 235},   {40, 40, 40}};
  RgbImage image{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // At width 640 a bar is 80 pixels wide: x = 79 gives 632 / 640 = 0 and x = 80 gives 1. The
      // modulo wraps the colours round once the seed is added.
      const uint8_t* bar = kBars[(x * 8 / width + seed) % 8];
      // The top row keeps the full colour (0.35 + 0.65 = 1.0); at height 480 the last row is down
      // to about 0.351.
      const double shade = 0.35 + 0.65 * double(height - y) / height;
      uint8_t* p = &image.rgb[(size_t(y) * width + x) * 3];
      for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::lround(bar[c] * shade));
    }
  }
  return image;
}

// The image scaled to width x height by taking the nearest source pixel.
RgbImage Scale(const RgbImage& source, uint32_t width, uint32_t height) {
  RgbImage out{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Rounding down keeps sx below source.width: going from 640 to 80 columns, x = 79 reads
      // column 632. The axes are scaled independently, so a picture of another shape is stretched
      // to fit.
      const uint32_t sx = x * source.width / width, sy = y * source.height / height;
      std::memcpy(&out.rgb[(size_t(y) * width + x) * 3],
                  &source.rgb[(size_t(sy) * source.width + sx) * 3], 3);
    }
  return out;
}

// Rounding comes before the limits because a result can land just outside a byte: pure blue has Cb
// = 128 + 127.5 = 255.5, which rounds to 256 and is held at 255. The bounds are long to match what
// lround returns, as std::clamp takes a single type.
uint8_t Clamp(double v) {
  return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// The camera's thumbnail form: pixel pairs Cb, Y0, Cr, Y1 (JFIF full-range YCbCr), rows top
// down, ceil(width / 2) pairs per row; an odd last pixel is paired with itself.
emu::EmulatedThumbnail ToThumbnail(const RgbImage& image) {
  emu::EmulatedThumbnail thumb;
  thumb.width = image.width;
  thumb.height = image.height;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; x += 2) {
      const uint8_t* a = &image.rgb[(size_t(y) * image.width + x) * 3];
      const uint8_t* b = x + 1 < image.width ? a + 3 : a;
      auto luma = [](const uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; };
      // A pair shares one Cb and one Cr, so these come from the mean colour of both pixels, while
      // each pixel keeps its own luma. An 80 x 60 picture gives 40 pairs of 4 bytes per row, 9600
      // bytes in all.
      const double r = (a[0] + b[0]) / 2.0, g = (a[1] + b[1]) / 2.0, bl = (a[2] + b[2]) / 2.0;
      const double cb = 128 - 0.168736 * r - 0.331264 * g + 0.5 * bl;
      const double cr = 128 + 0.5 * r - 0.418688 * g - 0.081312 * bl;
      thumb.ycbcr.insert(thumb.ycbcr.end(), {Clamp(cb), Clamp(luma(a)), Clamp(cr), Clamp(luma(b))});
    }
  }
  return thumb;
}

// Takes the bytes of a global block and frees it.
std::vector<uint8_t> TakeBlock(HGLOBAL block) {
  std::vector<uint8_t> bytes;
  if (!block) return bytes;
  const SIZE_T size = GlobalSize(block);
  if (const auto* p = static_cast<const uint8_t*>(GlobalLock(block))) {
    bytes.assign(p, p + size);
    GlobalUnlock(block);
  }
  // The block is freed even when it could not be locked, in which case the result is empty; the
  // caller must not use the handle again.
  GlobalFree(block);
  return bytes;
}

// Lays the picture out as a DIB, header first and pixels after it, since that is the form the
// encoder takes. On failure `jpeg` is left as it was.
bool EncodeJpeg(const RgbImage& image, std::vector<uint8_t>& jpeg, std::string& error) {
  DibShape shape;
  if (!MakeDibShape(int32_t(image.width), int32_t(image.height), shape, error)) return false;
  // The vector starts zeroed, so the padding bytes between the end of a row and the stride are
  // zero without being written.
  std::vector<uint8_t> dib(kDibHeaderSize + shape.pixelBytes);
  WriteDibHeader(dib.data(), shape);
  for (uint32_t y = 0; y < image.height; ++y) {
    // The DIB is stored bottom up: with height 240, picture row 0 goes to DIB row 239. The shape's
    // stride, not width * 3, separates the rows.
    uint8_t* row = &dib[kDibHeaderSize + size_t(image.height - 1 - y) * shape.stride];
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = &image.rgb[(size_t(y) * image.width + x) * 3];
      // A DIB pixel is blue, green, red, so the outer two bytes change places.
      row[x * 3] = p[2], row[x * 3 + 1] = p[1], row[x * 3 + 2] = p[0];
    }
  }
  HGLOBAL block = nullptr;
  if (DibToJpegBlock(dib.data(), dib.size(), kJpegQuality, &block) != 0) {
    error = "the JPEG encoder failed";
    return false;
  }
  // The encoder hands over a global block; TakeBlock copies it and frees it, so nothing is left
  // for the caller to release.
  jpeg = TakeBlock(block);
  return true;
}

// The reverse of EncodeJpeg: the decoder returns a DIB, whose bottom-up BGR rows are turned into
// top-down RGB. `image` is replaced only once the DIB has passed CheckDib.
bool DecodeJpeg(const std::vector<uint8_t>& jpeg, RgbImage& image, std::string& error) {
  HGLOBAL block = nullptr;
  if (JpegToDibBlock(jpeg.data(), jpeg.size(), &block) != 0) {
    error = "not a JPEG picture that can be decoded";
    return false;
  }
  const std::vector<uint8_t> dib = TakeBlock(block);
  DibShape shape;
  // The shape used for the offsets below is filled in here, so this must come before any pixel is
  // read.
  if (!CheckDib(dib, shape, error)) return false;
  image = RgbImage{uint32_t(shape.width), uint32_t(shape.height),
                   std::vector<uint8_t>(size_t(shape.width) * shape.height * 3)};
  for (int32_t y = 0; y < shape.height; ++y) {
    const uint8_t* row = &dib[kDibHeaderSize + size_t(shape.height - 1 - y) * shape.stride];
    for (int32_t x = 0; x < shape.width; ++x) {
      uint8_t* p = &image.rgb[(size_t(y) * shape.width + x) * 3];
      p[0] = row[x * 3 + 2], p[1] = row[x * 3 + 1], p[2] = row[x * 3];
    }
  }
  return true;
}

// --- The state file ---

// Reads a JSON state file's values, naming the key in every error.
class StateReader {
 public:
  // `folder` must be empty or end in a slash, because Bytes puts it directly in front of a
  // relative path. The error string is held by reference and has to outlive the reader.
  StateReader(std::string folder, std::string& error) : folder_(std::move(folder)), error_(error) {}

  // Returns false in every case, so a reader can report and leave in one statement: return
  // Fail(key, what).
  bool Fail(const std::string& key, const std::string& what) {
    error_ = key + ": " + what;
    return false;
  }

  // Accepts a JSON integer or a text that ParseInteger understands, both held to the same
  // inclusive range. A fraction such as 1.5 or a boolean is refused. `value` may already be
  // overwritten when the range check fails.
  bool Integer(const json& j, const std::string& key, int64_t minimum, int64_t maximum,
               int64_t& value) {
    if (j.is_number_integer()) {
      value = j.get<int64_t>();
      if (value < minimum || value > maximum) return Fail(key, "out of range");
      return true;
    }
    if (j.is_string()) {
      std::string why;
      if (!ParseInteger(j.get<std::string>(), minimum, maximum, value, why)) return Fail(key, why);
      return true;
    }
    return Fail(key, "expected a number");
  }

  // Takes the permitted range from the type of the target, so 300 is refused for a uint8_t field
  // instead of being cut to 44. The range of T must fit in int64_t. On failure `out` keeps its old
  // value.
  template <typename T>
  bool Number(const json& j, const std::string& key, T& out) {
    int64_t v = 0;
    if (!Integer(j, key, int64_t(std::numeric_limits<T>::min()),
                 int64_t(std::numeric_limits<T>::max()), v))
      return false;
    out = T(v);
    return true;
  }

  bool Text(const json& j, const std::string& key, std::string& out) {
    if (!j.is_string()) return Fail(key, "expected a text");
    out = j.get<std::string>();
    return true;
  }

  // A code may be given as a plain number or as text for ParseCode. `why` stays empty when the
  // value is neither, which selects the general message.
  bool Code(const json& j, const std::string& key, uint32_t& code) {
    std::string why;
    if (j.is_number_integer()) return Number(j, key, code);
    if (!j.is_string() || !ParseCode(j.get<std::string>(), code, why))
      return Fail(key, why.empty() ? "expected a four-character code" : why);
    return true;
  }

  // Bytes: {"hex": "..."}, {"file": "relative/path"}, or a hex text.
  bool Bytes(const json& j, const std::string& key, std::vector<uint8_t>& out) {
    std::string why;
    if (j.is_string()) {
      if (!ParseHex(j.get<std::string>(), out, why)) return Fail(key, why);
      return true;
    }
    // The inner value goes through Bytes again with a longer key, so a bad digit is reported under
    // a name such as files[0].content.hex. When both keys are present, "hex" wins over "file".
    if (j.is_object() && j.contains("hex")) return Bytes(j["hex"], key + ".hex", out);
    if (j.is_object() && j.contains("file")) {
      std::string path;
      if (!Text(j["file"], key + ".file", path)) return false;
      // An absolute path is used as written; otherwise photo.jpg in a state file under /tmp/cam/
      // becomes /tmp/cam/photo.jpg.
      if (!path.starts_with('/')) path = folder_ + path;
      if (!ReadLocalFile(path, kMaxContentFile, out, why)) return Fail(key, why);
      return true;
    }
    return Fail(key, "expected hex bytes, {\"hex\": ...} or {\"file\": ...}");
  }

  // "YYYY-MM-DDTHH:MM:SS".
  bool DateTime(const json& j, const std::string& key, emu::CameraDateTime& out) {
    std::string text, why;
    if (!Text(j, key, text)) return false;
    HostDateTime t{};
    // "now" is refused before the parser is asked, so a state file has to name a fixed time; `why`
    // is then still empty and the general message is used.
    if (text == "now" || !ParseDateTime(text, t, why))
      return Fail(key, why.empty() ? "expected YYYY-MM-DDTHH:MM:SS" : why);
    out = {t.year,          uint8_t(t.month),  uint8_t(t.day),
           uint8_t(t.hour), uint8_t(t.minute), uint8_t(t.second)};
    return true;
  }

  // {"name": CODE, "type": "int"|"text"|"block"|N, "value": ...}.
  bool Tag(const json& j, const std::string& key, emu::TagItemData& out) {
    if (!j.is_object()) return Fail(key, "expected {\"name\", \"type\", \"value\"}");
    uint32_t name = 0;
    if (!j.contains("name") || !Code(j["name"], key + ".name", name))
      return Fail(key, "needs a name");
    return TypedValue(j, key, name, out);
  }

  // Reads type and value for a name that is already known. It is separate from Tag because
  // ReadFeatures also uses it for defaults, which carry no name of their own.
  bool TypedValue(const json& j, const std::string& key, uint32_t name, emu::TagItemData& out) {
    uint32_t type = TAG_INTEGER;
    if (j.contains("type")) {
      const json& t = j["type"];
      if (t == "int")
        type = TAG_INTEGER;
      else if (t == "text")
        type = TAG_TEXT;
      else if (t == "block")
        type = TAG_BLOCK16;
      else if (!Number(t, key + ".type", type))
        return false;
    } else if (j.contains("value") && j["value"].is_string()) {
      // Without a type, a text value makes a text tag, so {"name": "ownr", "value": "Ann"} needs
      // no "type". A number stays an integer tag.
      type = TAG_TEXT;
    }
    // A missing value counts as the number 0. That suits the integer types, but a text or block
    // tag then fails, since 0 is neither text nor bytes.
    const json value = j.value("value", json(0));
    if (type == TAG_TEXT) {
      std::string text;
      if (!Text(value, key + ".value", text)) return false;
      out = emu::TagItemData::Text(name, text);
    } else if (type == TAG_BLOCK16) {
      std::vector<uint8_t> bytes;
      if (!Bytes(value, key + ".value", bytes)) return false;
      if (bytes.size() > 16) return Fail(key + ".value", "a block holds at most 16 bytes");
      // A shorter block is filled up with zeros at the end: "0a0b" gives 0a 0b and fourteen zero
      // bytes.
      std::array<uint8_t, 16> block{};
      std::copy(bytes.begin(), bytes.end(), block.begin());
      out = emu::TagItemData::Block16(name, block);
    } else {
      int64_t v = 0;
      // The range spans both signed and unsigned 32-bit values, because the tag stores only the
      // bits: -1 is kept as 0xFFFFFFFF. Numeric types other than text and block also come through
      // here.
      if (!Integer(value, key + ".value", INT32_MIN, UINT32_MAX, v)) return false;
      out = emu::TagItemData::Integer(name, uint32_t(v), type);
    }
    return true;
  }

  bool TagList(const json& j, const std::string& key, std::vector<emu::TagItemData>& out) {
    if (!j.is_array()) return Fail(key, "expected a list of tags");
    // The old list is dropped only after the value proved to be a list; a bad entry later on
    // leaves the tags read so far.
    out.clear();
    for (size_t i = 0; i < j.size(); ++i) {
      emu::TagItemData tag;
      if (!Tag(j[i], key + "[" + std::to_string(i) + "]", tag)) return false;
      out.push_back(tag);
    }
    return true;
  }

 private:
  std::string folder_;
  std::string& error_;
};

// Each key is optional, and one that is absent leaves the model's present value alone. The word
// lists are the exception to partial input: they must have exactly three and two entries.
bool ReadBasic(const json& state, StateReader& r, emu::CameraModel& model) {
  emu::BasicModel& basic = model.basic;
  if (state.contains("identity") && !r.TagList(state["identity"], "identity", basic.identity))
    return false;
  if (state.contains("stateWords")) {
    const json& w = state["stateWords"];
    if (!w.is_array() || w.size() != 3) return r.Fail("stateWords", "expected three numbers");
    for (size_t i = 0; i < 3; ++i)
      if (!r.Number(w[i], "stateWords", basic.stateWords[i])) return false;
  }
  if (state.contains("extraWords")) {
    const json& w = state["extraWords"];
    if (!w.is_array() || w.size() != 2) return r.Fail("extraWords", "expected two numbers");
    for (size_t i = 0; i < 2; ++i)
      if (!r.Number(w[i], "extraWords", basic.extraWords[i])) return false;
  }
  if (state.contains("clock") && !r.DateTime(state["clock"], "clock", basic.clock)) return false;
  if (state.contains("error")) {
    const json& e = state["error"];
    if (e.is_null()) {
      // An explicit null clears the stored error, whereas leaving the key out keeps it.
      basic.error.reset();
    } else {
      // Collected apart and stored only when all parts were read. A part that is left out has the
      // value of a new CameraError, not that of the error being replaced.
      emu::CameraError error;
      if (!e.is_object()) return r.Fail("error", "expected {\"time\", \"code\", \"text\"}");
      if (e.contains("time") && !r.DateTime(e["time"], "error.time", error.time)) return false;
      if (e.contains("code") && !r.Number(e["code"], "error.code", error.code)) return false;
      if (e.contains("text") && !r.Text(e["text"], "error.text", error.text)) return false;
      basic.error = error;
    }
  }
  return true;
}

bool ReadSettings(const json& state, StateReader& r, emu::CameraModel& model) {
  emu::SettingsModel& s = model.settings;
  if (state.contains("s1") && !r.Number(state["s1"], "s1", s.s1Mode)) return false;
  if (state.contains("power") && !r.Number(state["power"], "power", s.powerState)) return false;
  if (state.contains("pram") && !r.Bytes(state["pram"], "pram", s.pram)) return false;
  if (state.contains("scripts")) {
    const json& scripts = state["scripts"];
    if (!scripts.is_object()) return r.Fail("scripts", "expected {\"FILE.EXT\": \"name\"}");
    // The state file's scripts replace the whole map rather than adding to it; the key is the file
    // name and the value its display text.
    model.scripts.scriptNames.clear();
    for (const auto& [file, name] : scripts.items()) {
      std::string text;
      if (!r.Text(name, "scripts." + file, text)) return false;
      model.scripts.scriptNames[file] = text;
    }
  }
  return true;
}

// "thumbnail": {"width", "height", "hex"} (the camera's pixel pairs) or "auto" (made from the
// file's JPEG content, 80 x 60).
bool ReadThumbnail(const json& j, const std::string& key, const std::vector<uint8_t>& content,
                   StateReader& r, emu::EmulatedThumbnail& out) {
  // The picture comes from `content`, so the file's content has to be read before its thumbnail.
  // Any picture is forced to 80 x 60 whatever its proportions.
  if (j == "auto") {
    RgbImage picture;
    std::string why;
    if (!DecodeJpeg(content, picture, why)) return r.Fail(key, "auto needs JPEG content: " + why);
    out = ToThumbnail(Scale(picture, 80, 60));
    return true;
  }
  if (!j.is_object()) return r.Fail(key, "expected \"auto\" or {\"width\", \"height\", \"hex\"}");
  if (!r.Number(j.value("width", json(0)), key + ".width", out.width) ||
      !r.Number(j.value("height", json(0)), key + ".height", out.height))
    return false;
  return r.Bytes(j.value("hex", json("")), key + ".hex", out.ycbcr);
}

// "screennail": bytes, or "auto" (the content's picture as a 320 x 240 JPEG).
bool ReadScreennail(const json& j, const std::string& key, const std::vector<uint8_t>& content,
                    StateReader& r, std::vector<uint8_t>& out) {
  if (j != "auto") return r.Bytes(j, key, out);
  RgbImage picture;
  std::string why;
  // The scaled copy is encoded afresh, and a failure to decode or to encode ends in the same
  // message, told apart by `why`.
  if (!DecodeJpeg(content, picture, why) || !EncodeJpeg(Scale(picture, 320, 240), out, why))
    return r.Fail(key, "auto needs JPEG content: " + why);
  return true;
}

// Reads one entry into a local file and adds it to the file system last, so an entry that fails
// leaves no half-filled file behind. Only the name is required; the drive defaults to 1.
bool ReadFile(const json& j, const std::string& key, StateReader& r, emu::FileSystemModel& fs) {
  if (!j.is_object()) return r.Fail(key, "expected {\"drive\", \"folder\", \"name\", ...}");
  int32_t drive = 1;
  std::string folder, name;
  if (j.contains("drive") && !r.Number(j["drive"], key + ".drive", drive)) return false;
  if (j.contains("folder") && !r.Text(j["folder"], key + ".folder", folder)) return false;
  if (!j.contains("name") || !r.Text(j["name"], key + ".name", name))
    return r.Fail(key, "needs a name");
  emu::EmulatedFile file;
  file.drive = drive;
  file.folderPath = folder;
  file.name = name;
  // Content comes ahead of the thumbnail and screennail because their "auto" forms decode it.
  if (j.contains("content") && !r.Bytes(j["content"], key + ".content", file.content)) return false;
  if (j.contains("audio") && !r.Bytes(j["audio"], key + ".audio", file.audio)) return false;
  if (j.contains("thumbnail") &&
      !ReadThumbnail(j["thumbnail"], key + ".thumbnail", file.content, r, file.thumbnail))
    return false;
  if (j.contains("screennail") &&
      !ReadScreennail(j["screennail"], key + ".screennail", file.content, r, file.screennail))
    return false;
  if (j.contains("tags") && !r.TagList(j["tags"], key + ".tags", file.tags)) return false;
  if (j.contains("new")) {
    if (!j["new"].is_boolean()) return r.Fail(key + ".new", "expected true or false");
    file.isNew = j["new"].get<bool>();
  }
  emu::EmulatedFile& added = fs.AddFile(drive, folder, name);
  // The assignment below overwrites the whole entry, including the `created` value it got on being
  // added, so that value is saved first and put back afterwards.
  const uint32_t created = added.created;
  added = std::move(file);
  added.created = created;
  return true;
}

// Each list that is present replaces the model's list as a whole, and an absent key keeps it. A
// state file with only "files" therefore still has the folders and drives the model held before.
bool ReadFileSystem(const json& state, StateReader& r, emu::FileSystemModel& fs) {
  if (state.contains("drives")) {
    const json& d = state["drives"];
    if (!d.is_array()) return r.Fail("drives", "expected a list of numbers");
    fs.drives.clear();
    for (const json& drive : d) {
      int32_t n = 0;
      if (!r.Number(drive, "drives", n)) return false;
      fs.drives.push_back(n);
    }
  }
  if (state.contains("folders")) {
    const json& folders = state["folders"];
    if (!folders.is_array()) return r.Fail("folders", "expected a list");
    fs.folders.clear();
    for (size_t i = 0; i < folders.size(); ++i) {
      const std::string key = "folders[" + std::to_string(i) + "]";
      int32_t drive = 1;
      std::string path;
      if (!folders[i].is_object() || !folders[i].contains("path"))
        return r.Fail(key, "expected {\"drive\", \"path\"}");
      if (folders[i].contains("drive") && !r.Number(folders[i]["drive"], key + ".drive", drive))
        return false;
      if (!r.Text(folders[i]["path"], key + ".path", path)) return false;
      // Folder paths are kept with a closing slash, so "DCIM" and "DCIM/" in the state file name
      // the same folder.
      if (path.empty() || path.back() != '/') path += '/';
      fs.AddFolder(drive, path);
    }
  }
  if (state.contains("files")) {
    const json& files = state["files"];
    if (!files.is_array()) return r.Fail("files", "expected a list");
    fs.files.clear();
    for (size_t i = 0; i < files.size(); ++i)
      if (!ReadFile(files[i], "files[" + std::to_string(i) + "]", r, fs)) return false;
  }
  if (state.contains("keepsInfoTags")) {
    if (!state["keepsInfoTags"].is_boolean())
      return r.Fail("keepsInfoTags", "expected true or false");
    fs.keepsInfoTags = state["keepsInfoTags"].get<bool>();
  }
  if (state.contains("systemFiles")) {
    const json& names = state["systemFiles"];
    if (!names.is_array()) return r.Fail("systemFiles", "expected a list of names");
    fs.systemFiles.clear();
    for (const json& name : names) {
      std::string text;
      if (!r.Text(name, "systemFiles", text)) return false;
      fs.systemFiles.push_back(text);
    }
  }
  return true;
}

// "features": [{"name", "type", "value", "defaults": {"N": value}}]: replaces the feature list.
bool ReadFeatures(const json& state, StateReader& r, emu::FeatureModel& model) {
  if (!state.contains("features")) return true;
  const json& features = state["features"];
  if (!features.is_array()) return r.Fail("features", "expected a list");
  model.features.clear();
  for (size_t i = 0; i < features.size(); ++i) {
    const std::string key = "features[" + std::to_string(i) + "]";
    emu::EmulatedFeature feature;
    if (!r.Tag(features[i], key, feature.current)) return false;
    if (features[i].contains("defaults")) {
      const json& defaults = features[i]["defaults"];
      if (!defaults.is_object()) return r.Fail(key + ".defaults", "expected {\"N\": value}");
      for (const auto& [type, value] : defaults.items()) {
        int64_t n = 0;
        // JSON object keys are texts, so the key is wrapped as a JSON string to pass through
        // Integer's text branch: "2" becomes 2.
        if (!r.Integer(json(type), key + ".defaults", 0, UINT32_MAX, n)) return false;
        // A default is written as a bare value, so it is given the type of its feature and read
        // like a tag's value.
        json typed = {{"type", features[i].value("type", json("int"))}, {"value", value}};
        // `typed` always carries a type, which switches off the guess in TypedValue, so the guess
        // is repeated here from the feature's own value. With value "Ann" and no type, defaults
        // {"2": "Bob"} stores the text Bob under 2.
        if (!features[i].contains("type") && features[i].contains("value") &&
            features[i]["value"].is_string())
          typed["type"] = "text";
        emu::TagItemData item;
        if (!r.TypedValue(typed, key + ".defaults." + type, feature.current.name, item))
          return false;
        feature.defaults[uint32_t(n)] = item.value;
      }
    }
    model.features.push_back(std::move(feature));
  }
  return true;
}

}  // namespace

bool MakeTestJpeg(uint32_t width, uint32_t height, uint32_t seed, std::vector<uint8_t>& jpeg,
                  std::string& error) {
  return EncodeJpeg(MakeTestRgb(width, height, seed), jpeg, error);
}

// Fills in the parts it names and leaves other fields of the model as they are. If an encoding
// fails, the model is left partly filled.
bool LoadDefaultContent(emu::CameraModel& model, std::string& error) {
  model.basic.identity = {
      emu::TagItemData::Integer(FourCC("hwrv"), 0x00010002),
      emu::TagItemData::Integer(FourCC("fwrv"), 0x00030004),
      emu::TagItemData::Text(FourCC("vdid"), "Emulated Camera"),
      emu::TagItemData::Text(FourCC("ptid"), "EMU-1"),
      emu::TagItemData::Text(FourCC("fwcn"), "Emulated firmware 3.4"),
      emu::TagItemData::Integer(FourCC("pcnt"), 4),
      emu::TagItemData::Integer(FourCC("rams"), 8 << 20),
      emu::TagItemData::Integer(FourCC("hprs"), 512),
      emu::TagItemData::Integer(FourCC("sern"), 123456),
  };
  model.basic.clock = {2001, 2, 3, 4, 5, 6};
  model.scripts.scriptNames = {{"HELLO.CSM", "Hello script"}};

  emu::FileSystemModel& fs = model.files;
  // Starts from an empty file system, so files from an earlier load do not remain beside the new
  // ones.
  fs = emu::FileSystemModel{};
  fs.AddFolder(1, "DCIM/");
  fs.AddFolder(1, "DCIM/TRIP/");
  fs.AddFolder(2, "SYSTEM/");
  struct Picture {
    const char* folder;
    const char* name;
    uint32_t width, height;
    bool isNew;
  };
  static const Picture kPictures[] = {{"DCIM/", "PIC00001.JPG", 640, 480, false},
                                      {"DCIM/", "PIC00002.JPG", 320, 240, false},
                                      {"DCIM/TRIP/", "PIC00003.JPG", 320, 240, true}};
  uint32_t seed = 0;
  for (const Picture& p : kPictures) {
    const RgbImage picture = MakeTestRgb(p.width, p.height, seed++);
    emu::EmulatedFile& file = fs.AddFile(1, p.folder, p.name);
    // The JPEG and both previews are made from the same drawn pixels, so no JPEG has to be decoded
    // again.
    if (!EncodeJpeg(picture, file.content, error) ||
        !EncodeJpeg(Scale(picture, 320, 240), file.screennail, error))
      return false;
    file.thumbnail = ToThumbnail(Scale(picture, 80, 60));
    // The seed was already raised when the picture was drawn, so the three pictures get the
    // minutes 6, 7 and 8.
    const emu::CameraDateTime taken{2001, 2, 3, 4, uint8_t(5 + seed), 6};
    file.tags = emu::StandardImageTags(p.width, p.height, taken);
    file.isNew = p.isNew;
  }
  // An audio annotation: a short 8 kHz, 8-bit tone.
  std::vector<uint8_t> tone(4000);
  // 4000 samples at 8000 a second last half a second. The samples are unsigned around 128, and an
  // amplitude of 60 keeps them between 68 and 188.
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = uint8_t(128 + std::lround(60 * std::sin(double(i) * 2 * 3.14159265 * 440 / 8000)));
  // The file is chosen by position, so a change to the order of the additions above can move the
  // tone to another file.
  fs.files[1].audio = tone;

  // Files that are not pictures hold only the date they were stored; the camera answers their
  // image tags as 0.
  const emu::CameraDateTime stored{2001, 2, 1, 9, 30, 0};
  // Stores the text's bytes without a closing zero and gives the file the date and time tags only.
  auto addTextFile = [&fs, &stored](int32_t drive, const char* folder, const char* name,
                                    const std::string& text) {
    emu::EmulatedFile& file =
        fs.AddFile(drive, folder, name, std::vector<uint8_t>(text.begin(), text.end()));
    file.tags = {emu::TagItemData::Integer(emu::FourCharCode("date"), stored.DateWord()),
                 emu::TagItemData::Integer(emu::FourCharCode("time"), stored.TimeWord())};
  };
  addTextFile(1, "", "README.TXT", "Pictures taken by the emulated camera.\n");
  addTextFile(2, "SYSTEM/", "HELLO.CSM", "print \"hello\"\n");
  addTextFile(2, "SYSTEM/", "CAMERA.CFG", "flash=auto\nquality=fine\n");
  fs.systemFiles = {"HELLO.CSM", "CAMERA.CFG"};
  return true;
}

// Changes the model in place, key by key, so after a failure it may hold a mix of old and new
// values and should not be served.
bool LoadStateFile(const std::string& path, emu::CameraModel& model, std::string& error) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (!ReadLocalFile(path, kMaxStateFile, bytes, why)) {
    error = why;
    return false;
  }
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // test catches together with valid JSON that is not an object.
  const json state = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (state.is_discarded() || !state.is_object()) {
    error = path + ": not a JSON object";
    return false;
  }
  const size_t slash = path.rfind('/');
  // Keeps the slash: /tmp/cam.json gives /tmp/, while a bare cam.json gives no folder and its
  // files are looked up from the working directory.
  StateReader reader(slash == std::string::npos ? std::string() : path.substr(0, slash + 1), error);
  if (!ReadBasic(state, reader, model) || !ReadSettings(state, reader, model) ||
      !ReadFileSystem(state, reader, model.files) || !ReadFeatures(state, reader, model.features)) {
    // The reader has already put the key and reason into `error`, so the path goes in front:
    // cam.json: files[0]: needs a name.
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace kavlo::cli
