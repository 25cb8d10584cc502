// The camera side of the feature commands 16 to 21 and of captures (48, 49).
#include <algorithm>
#include <cstdio>
#include <utility>

#include "emulator/camera_model.h"
#include "emulator/camera_protocol.h"
#include "emulator/command_table.h"
#include "emulator/feature_model.h"
#include "emulator/file_system.h"

namespace kavlo::emu {

namespace {

// Answers the feature and capture commands by reading and changing the CameraModel handed to each
// handler. InstallFeatureCommands binds the handlers to their command codes; the feature handlers
// look a code up through FeatureModel::Find and reply with a status, a tag list or a capability
// record. Set and restore write the current value that later lists return, so the order of
// exchanges matters. Capabilities are filled in by the CapabilityAnswer factories and become bytes
// in Encode when asked for. A capture changes both the feature model and the file system model,
// where its picture then counts as a new file.
constexpr uint16_t kMalformedRequestStatus = 2;

// A tag list of the one item `item` with the value `value`.
CommandReply OneItemList(const TagItemData& item, const std::array<uint8_t, 32>& value) {
  CommandReply reply;
  reply.Be32At(layout::TagList::kCount, 1);
  // The value is passed apart from the item so that GetDefault can send a stored default under the
  // feature's own name and type without touching its current value.
  AppendTagItem(reply, 0, TagItemData{item.name, item.type, value});
  return reply;
}

// The value bytes of a request at `offset` for a feature of `type`, zero-padded to 32 bytes;
// nothing when the request does not end exactly behind the value.
std::optional<std::array<uint8_t, 32>> ValueInRequest(const CommandRequest& request, size_t offset,
                                                      uint32_t type) {
  const size_t size = TagValueBytes(type);
  // Checked before reading, so a value that is cut short or followed by more bytes is refused
  // instead of padded or trimmed. With offset 16 and a 4-byte type, a request of exactly 20 bytes
  // passes.
  if (request.bytes.size() != offset + size) return std::nullopt;
  std::array<uint8_t, 32> value{};
  const std::vector<uint8_t> bytes = request.Bytes(offset, size);
  // The array has room for 32 bytes, so the copy relies on TagValueBytes giving no more; the bytes
  // behind a shorter value keep their zeros.
  std::copy(bytes.begin(), bytes.end(), value.begin());
  return value;
}

// An unknown code and a known feature without a capability get different statuses, both taken from
// the model so that a test can choose them.
CommandReply Capability(const CommandRequest& request, CameraModel& model) {
  const uint32_t code = request.Be32(layout::FeatureRequest::kFeature);
  EmulatedFeature* feature = model.features.Find(code);
  if (!feature) return CommandReply::Status(model.features.unknownFeatureStatus);
  if (!feature->capability) return CommandReply::Status(model.features.noCapabilityStatus);
  CommandReply reply;
  reply.Be32At(layout::Capability::kFeature, code);
  // The code goes out twice: echoed in front, and again as the first field of the encoded record.
  // A record cut to 0 bytes leaves just the echo.
  return reply.BytesAt(layout::Capability::kRecord, feature->capability->Encode(code));
}

// Bare: the whole list. With a feature code: a list of that one feature.
CommandReply FeatureValues(const CommandRequest& request, CameraModel& model) {
  FeatureModel& features = model.features;
  // A request that ends at or before the payload has no feature code to read, so the length alone
  // selects the full list.
  if (request.bytes.size() <= layout::kPayload) {
    CommandReply reply;
    // The override changes this number and nothing else: the items below are still the real ones,
    // so the count can promise more or fewer than follow.
    reply.Be32At(layout::TagList::kCount, features.listCountOverride.value_or(
                                              static_cast<uint32_t>(features.features.size())));
    for (size_t i = 0; i < features.features.size(); ++i)
      AppendTagItem(reply, i, features.features[i].current);
    return reply;
  }
  const EmulatedFeature* f = features.Find(request.Be32(layout::FeatureRequest::kFeature));
  if (!f) return CommandReply::Status(features.unknownFeatureStatus);
  // The one-feature form has a count of 1 even when listCountOverride is set.
  return OneItemList(f->current, f->current.value);
}

CommandReply SetFeatureValue(const CommandRequest& request, CameraModel& model) {
  EmulatedFeature* f = model.features.Find(request.Be32(layout::FeatureRequest::kFeature));
  if (!f) return CommandReply::Status(model.features.unknownFeatureStatus);
  // The expected length depends on the feature's type, so the lookup has to come first. Only the
  // length is checked; the value is not compared with the feature's capability.
  const auto value = ValueInRequest(request, layout::FeatureRequest::kValue, f->current.type);
  if (!value) return CommandReply::Status(kMalformedRequestStatus);
  // Written last, so a refused request leaves the old value in place.
  f->current.value = *value;
  return CommandReply{};
}

CommandReply GetDefault(const CommandRequest& request, CameraModel& model) {
  const uint32_t defaultType = request.Be32(layout::DefaultRequest::kDefaultType);
  const EmulatedFeature* f = model.features.Find(request.Be32(layout::DefaultRequest::kFeature));
  if (!f) return CommandReply::Status(model.features.unknownFeatureStatus);
  // find, not operator[], because asking for a missing default must not create one.
  const auto it = f->defaults.find(defaultType);
  if (it == f->defaults.end()) return CommandReply::Status(model.features.noDefaultStatus);
  return OneItemList(f->current, it->second);
}

CommandReply SetDefault(const CommandRequest& request, CameraModel& model) {
  const uint32_t defaultType = request.Be32(layout::DefaultRequest::kDefaultType);
  EmulatedFeature* f = model.features.Find(request.Be32(layout::DefaultRequest::kFeature));
  if (!f) return CommandReply::Status(model.features.unknownFeatureStatus);
  const auto value = ValueInRequest(request, layout::DefaultRequest::kValue, f->current.type);
  if (!value) return CommandReply::Status(kMalformedRequestStatus);
  // Adds the default type or replaces its value. The current value stays as it is until a restore
  // copies this default into it.
  f->defaults[defaultType] = *value;
  return CommandReply{};
}

// With a feature code, that feature; without one (a 16-byte request), every feature that has a
// default of the type named.
CommandReply RestoreDefault(const CommandRequest& request, CameraModel& model) {
  const uint32_t defaultType = request.Be32(layout::DefaultRequest::kDefaultType);
  FeatureModel& features = model.features;
  // The request ends where the feature code would start. Features without this default keep their
  // value, and the reply is a success even if no feature has one.
  if (request.bytes.size() == layout::DefaultRequest::kFeature) {
    for (EmulatedFeature& f : features.features) {
      const auto it = f.defaults.find(defaultType);
      if (it != f.defaults.end()) f.current.value = it->second;
    }
    return CommandReply{};
  }
  // The only other length accepted ends right behind the feature code, since a restore carries no
  // value.
  if (request.bytes.size() != layout::DefaultRequest::kValue)
    return CommandReply::Status(kMalformedRequestStatus);
  EmulatedFeature* f = features.Find(request.Be32(layout::DefaultRequest::kFeature));
  if (!f) return CommandReply::Status(features.unknownFeatureStatus);
  const auto it = f->defaults.find(defaultType);
  // Unlike the form for all features, the form for one reports a missing default.
  if (it == f->defaults.end()) return CommandReply::Status(features.noDefaultStatus);
  f->current.value = it->second;
  return CommandReply{};
}

// The bytes of the picture the camera takes as capture `number` (1 for the first): a JPEG start
// and end marker around bytes that differ from capture to capture.
std::vector<uint8_t> CapturedPicture(uint32_t number, size_t size) {
  // The two markers take 2 bytes each, so 4 is the least size at which they do not overlap; a size
  // of 0 still gives a 4-byte picture.
  std::vector<uint8_t> bytes(std::max<size_t>(size, 4));
  // The seed depends on the number alone, so the same number and size give the same bytes in every
  // run. The multiplier spreads neighbouring numbers far apart, and the unsigned arithmetic wraps
  // at 32 bits by definition.
  uint32_t x = number * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after very few steps.
    b = static_cast<uint8_t>(x >> 16);
  }
  // The markers overwrite generated bytes rather than being added, so the picture keeps the size
  // asked for.
  bytes[0] = 0xFF;
  bytes[1] = 0xD8;
  bytes[bytes.size() - 2] = 0xFF;
  bytes[bytes.size() - 1] = 0xD9;
  return bytes;
}

// Records the capture and stores the picture it took as a new file of the file system (listed
// by command 65, downloadable by command 66), in the capture folder, which it makes if needed.
CommandReply StartCapture(const CommandRequest& request, CameraModel& model) {
  FeatureModel& features = model.features;
  // A nonzero status ends the command before anything is recorded, so a refused capture leaves no
  // record, name or file.
  if (features.captureStatus != 0) return CommandReply::Status(features.captureStatus);
  CaptureRecord capture;
  capture.mode = request.Be32(layout::CaptureRequest::kMode);
  // Reads whole 32-bit fields only: 10 bytes behind the mode give two parameters, and the last 2
  // bytes are ignored.
  for (size_t at = layout::CaptureRequest::kParameters; at + 4 <= request.bytes.size(); at += 4)
    capture.parameters.push_back(request.Be32(at));
  // Recorded before the name and picture are made, so captures.size() is already this capture's
  // number, 1 for the first.
  features.captures.push_back(std::move(capture));
  char name[16];
  // The remainder keeps the number to five digits, so the name is 12 characters and its closing
  // zero fits in the buffer. Capture 100000 becomes PIC00000.JPG and capture 100001 is
  // PIC00001.JPG again.
  std::snprintf(name, sizeof name, "PIC%05u.JPG",
                static_cast<unsigned>(features.captures.size() % 100000));
  features.newFiles.emplace_back(name);

  FileSystemModel& files = model.files;
  // Adds just the folder itself: for a nested path no entries for its parents are made.
  if (!files.FolderExists(features.captureDrive, features.captureFolder))
    files.AddFolder(features.captureDrive, features.captureFolder);
  // The reference points into the model's file vector and holds only until files are next added or
  // erased, so the fields below are set at once.
  EmulatedFile& picture = files.AddFile(
      features.captureDrive, features.captureFolder, name,
      CapturedPicture(static_cast<uint32_t>(features.captures.size()), features.capturedFileSize));
  picture.isNew = true;
  // The tagged size is 640 by 480 whatever the resolution feature says; date and time come from
  // the model's clock.
  picture.tags = StandardImageTags(640, 480, model.basic.clock);
  return CommandReply{};
}

// Does not ask whether a capture was started; a stop is counted unless captureStatus refuses it.
CommandReply StopCapture(const CommandRequest&, CameraModel& model) {
  if (model.features.captureStatus != 0) return CommandReply::Status(model.features.captureStatus);
  ++model.features.stops;
  return CommandReply{};
}

// The array reference admits only four-character literals plus their closing zero; another length
// does not compile. The starting value also becomes the default of type 1. The capability carries
// its own default, so callers give the same number twice.
EmulatedFeature Integer(const char (&code)[5], uint32_t value, CapabilityAnswer capability) {
  EmulatedFeature f{TagItemData::Integer(FourCharCode(code), value), {}, std::move(capability)};
  f.defaults[1] = f.current.value;
  return f;
}

}  // namespace

// Nothing checks that defaultValue is among the choices, so a test can describe any answer.
CapabilityAnswer CapabilityAnswer::ChoiceList(std::string caption, int32_t defaultValue,
                                              std::vector<Choice> choices) {
  CapabilityAnswer answer;
  answer.kind = 1;
  answer.caption = std::move(caption);
  answer.defaultValue = defaultValue;
  answer.choices = std::move(choices);
  return answer;
}

CapabilityAnswer CapabilityAnswer::Range(std::string caption, int32_t minimum, int32_t maximum,
                                         int32_t defaultValue) {
  CapabilityAnswer answer;
  answer.kind = 2;
  answer.caption = std::move(caption);
  answer.minimum = minimum;
  answer.maximum = maximum;
  answer.defaultValue = defaultValue;
  return answer;
}

// Holds a copy of the item, so setting the feature later does not change the value this capability
// reports.
CapabilityAnswer CapabilityAnswer::Single(std::string caption, TagItemData value) {
  CapabilityAnswer answer;
  answer.kind = 3;
  answer.caption = std::move(caption);
  answer.value = std::move(value);
  return answer;
}

std::vector<uint8_t> CapabilityAnswer::Encode(uint32_t code) const {
  using Record = layout::CapabilityRecord;
  std::vector<uint8_t> record;
  // Grows the record to the furthest byte written and fills gaps with zeros, so its length follows
  // from the fields the kind writes.
  auto put = [&record](size_t at, std::span<const uint8_t> bytes) {
    if (record.size() < at + bytes.size()) record.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(at));
  };
  // Most significant byte first: 0x00000102 is sent as 00 00 01 02.
  auto be32 = [&put](size_t at, uint32_t v) {
    const uint8_t bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    put(at, bytes);
  };
  // Writes the full width each time: "Fine" in a 32-byte field is followed by 28 zeros, while a
  // text of 32 bytes or more fills it with no closing zero.
  auto text = [&put](size_t at, const std::string& t, size_t width) {
    std::vector<uint8_t> field(width, 0);
    std::copy_n(t.begin(), std::min(t.size(), width), field.begin());
    put(at, field);
  };

  be32(Record::kFeature, code);
  be32(Record::kKind, kind);
  text(Record::kCaption, caption, Record::kCaptionSize);
  switch (kind) {
    case 1:
      // An override alters the count alone; all the choices are still written.
      be32(Record::kEntryCount, entryCountOverride.value_or(static_cast<uint32_t>(choices.size())));
      be32(Record::kChoiceDefault, static_cast<uint32_t>(defaultValue));
      for (size_t i = 0; i < choices.size(); ++i) {
        const size_t at = Record::kChoices + Record::kChoiceSize * i;
        text(at, choices[i].label, Record::kChoiceLabelSize);
        be32(at + Record::kChoiceValue, static_cast<uint32_t>(choices[i].value));
      }
      break;
    case 2:
      // Negative numbers travel in two's complement: a minimum of -10 is sent as 0xFFFFFFF6.
      be32(Record::kMinimum, static_cast<uint32_t>(minimum));
      be32(Record::kMaximum, static_cast<uint32_t>(maximum));
      be32(Record::kRangeDefault, static_cast<uint32_t>(defaultValue));
      break;
    case 3:
      be32(Record::kValueType, value.type);
      // Sends only the bytes the type uses, not all 32, so the record ends right behind the value.
      put(Record::kValue, std::span<const uint8_t>(value.value.data(), TagValueBytes(value.type)));
      break;
    // An unknown kind still sends the code, the kind and the caption.
    default:
      break;
  }
  // Cuts last, after every field is in place. It can only shorten: a limit beyond the record's
  // length changes nothing.
  if (cutTo && *cutTo < record.size()) record.resize(*cutTo);
  return record;
}

// The first match wins. The pointer leads into the features vector, so adding or removing features
// can make it stale.
EmulatedFeature* FeatureModel::Find(uint32_t code) {
  for (EmulatedFeature& f : features)
    if (f.current.name == code) return &f;
  return nullptr;
}

// Runs for each new FeatureModel, so models do not share features. The order here is the order of
// the full list in command 17.
std::vector<EmulatedFeature> FeatureModel::DefaultFeatures() {
  using C = CapabilityAnswer;
  std::vector<EmulatedFeature> list = {
      Integer("flsh", 0, C::ChoiceList("Flash", 0, {{"auto", 0}, {"on", 1}, {"off", 2}})),
      Integer("qual", 2,
              C::ChoiceList("Quality", 2, {{"Basic", 1}, {"Fine", 2}, {"Superfine", 3}})),
      Integer("resl", 1, C::ChoiceList("Resolution", 1, {{"640x480", 1}, {"1024x768", 2}})),
      Integer("expo", 0, C::Range("Exposure", -10, 10, 0)),
      Integer("wbal", 0, C::ChoiceList("White balance", 0, {{"auto", 0}, {"daylight", 1}})),
      Integer("zoom", 0, C::Range("Zoom", 0, 10, 0)),
  };
  // Starts without a capability because the capability copies owner.current, which has to exist
  // first.
  EmulatedFeature owner{
      TagItemData::Text(FourCharCode("ownr"), "Emulated owner"), {}, std::nullopt};
  // Only the value bytes of this temporary item are kept, so its name of 0 never reaches a reply.
  owner.defaults[1] = TagItemData::Text(0, "").value;
  owner.capability = C::Single("Owner", owner.current);
  list.push_back(std::move(owner));
  EmulatedFeature key{TagItemData::Block16(FourCharCode("ckey"),
                                           {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
                      {},
                      std::nullopt};
  key.defaults[1] = key.current.value;
  key.capability = C::Single("Camera key", key.current);
  list.push_back(std::move(key));
  list.push_back(Integer("sndv", 5, C::Range("Volume", 0, 10, 5)));
  list.push_back(Integer("tcnt", 4, C::Range("Time-lapse count", 1, 99, 4)));
  list.push_back(Integer("tldy", 60, C::Range("Time-lapse delay", 1, 65535, 60)));
  list.push_back(
      Integer("tsiz", 2, C::ChoiceList("Time-lapse size", 2, {{"small", 1}, {"large", 2}})));
  return list;
}

// These handlers go in without the WithFaults wrapper of the file commands, so they do not look at
// the file system model's forced statuses and empty answers.
void InstallFeatureCommands(CommandTable& table) {
  table.Add(command::kCapability, Capability);
  table.Add(command::kFeatureValues, FeatureValues);
  table.Add(command::kSetFeature, SetFeatureValue);
  table.Add(command::kGetDefault, GetDefault);
  table.Add(command::kSetDefault, SetDefault);
  table.Add(command::kRestoreDefault, RestoreDefault);
  table.Add(command::kStartCapture, StartCapture);
  table.Add(command::kStopCapture, StopCapture);
}

}  // namespace kavlo::emu
