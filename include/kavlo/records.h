// Records exchanged with the host through pointers. Numbers are in host byte order; texts and
// 16-byte values are copied unchanged. Every size and offset is fixed by static_asserts below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavlo {

// Four-character code: the characters' ASCII values, first character most significant.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// Value types of tags and feature values.
constexpr uint32_t TAG_INTEGER = 1;
constexpr uint32_t TAG_BLOCK16 = 7;
constexpr uint32_t TAG_TEXT = 8;

// Bytes a value of this type takes: 16 for TAG_BLOCK16, 32 for TAG_TEXT, 4 for every other type.
constexpr uint32_t ValueSize(uint32_t valueType) {
  return valueType == TAG_BLOCK16 ? 16 : valueType == TAG_TEXT ? 32 : 4;
}

constexpr uint32_t kRecordVersion = 0x02000000;

struct HostDateTime {
  uint16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t reserved;
};

struct SpecificationRecord {
  uint32_t recordVersion;
  int32_t hwrv;
  int32_t fwrv;
  char vdid[32];
  char ptid[32];
  char fwcn[32];
  char cccn[32];
  char cacn[32];
  char ipcn[32];
  int32_t ucrv;
  int32_t ccsv;
  int32_t carv;
  int32_t iprn;
  int32_t pcnt;
  int32_t scnt;
  int32_t rams;
  int32_t hprs;
  int32_t sern;
  int32_t crst;
  char crstText[32];
};

struct StatusRecord {
  uint32_t recordVersion;
  uint32_t extraWord1;
  uint32_t extraWord0;
  int32_t signedLevel;
  uint32_t reserved[5];
  uint32_t w1Bit31;
  uint32_t w1Bit30;
  uint32_t w1Bit29;
  uint32_t w0Bit20;
  uint32_t w0Bit24;
  uint32_t w0Bit21;
  uint32_t w0Bit25;
  uint32_t stateWord0;
  uint32_t stateWord1;
  uint32_t stateWord2;
};

struct ErrorRecord {
  HostDateTime errorTime;
  uint16_t reserved;
  int32_t errorCode;
  char errorText[64];
};

// A feature or tag value. The block handed out is 12, 24 or 40 bytes, by valueType
// (FeatureValueSize); only the part of `value` that the type uses is present.
struct FeatureValueRecord {
  uint32_t featureCode;
  uint32_t valueType;
  union {
    int32_t integer;
    uint8_t block16[16];
    char text[32];
  } value;
};
constexpr uint32_t FeatureValueSize(uint32_t valueType) {
  return 8 + ValueSize(valueType);
}

// The host's name of a camera file or folder: "drive:folder/sub/NAME.EXT".
struct HostFileRef {
  uint16_t kind;  // always 1
  int16_t drive;
  char path[64];
};

// The camera's name of a file or folder, as it travels inside messages.
struct CameraFileRef {
  uint8_t drive[4];  // signed 32-bit, big-endian
  char folderPath[32];
  char fileName[16];
};

struct FileInfo {
  uint32_t recordVersion;
  uint32_t imcnCode;
  int32_t fileLength;
  HostDateTime dateTime1;
  HostDateTime dateTime2;
  uint32_t bitsPerPixel;
  uint32_t imageWidth;
  uint32_t imageHeight;
  uint32_t fixedZero1;
  uint32_t fixedZero2;
  uint32_t fixedOne;
  uint32_t sdssFlag;
  char imcnText[32];
  char pathCopy[64];
};

// Capability records handed out by GetFeatureCapability. Each starts with a CapabilityHead.
constexpr uint32_t CAP_RANGE = 1;
constexpr uint32_t CAP_SIGNED_RANGE = 2;
constexpr uint32_t CAP_CHOICE_LIST = 9;

struct CapabilityHead {
  uint32_t featureCode;
  uint32_t kind;  // CAP_RANGE, CAP_SIGNED_RANGE, CAP_CHOICE_LIST, or the value type
  char caption[32];
};

struct ChoiceEntry {
  char label[32];
  int32_t value;
};

// Followed directly by entryCount ChoiceEntry records (ChoiceEntries).
struct ChoiceListRecord {
  CapabilityHead head;
  uint32_t entryCount;
  int32_t defaultValue;
};
constexpr size_t ChoiceListSize(uint32_t entryCount) {
  return sizeof(ChoiceListRecord) + size_t(entryCount) * sizeof(ChoiceEntry);
}
inline ChoiceEntry* ChoiceEntries(ChoiceListRecord* record) {
  return reinterpret_cast<ChoiceEntry*>(reinterpret_cast<uint8_t*>(record) +
                                        sizeof(ChoiceListRecord));
}
inline const ChoiceEntry* ChoiceEntries(const ChoiceListRecord* record) {
  return reinterpret_cast<const ChoiceEntry*>(reinterpret_cast<const uint8_t*>(record) +
                                              sizeof(ChoiceListRecord));
}

struct RangeRecord {
  CapabilityHead head;
  int32_t minimum;
  int32_t maximum;
  int32_t defaultValue;
};

// A single value from the camera; the block is as long as the camera's answer gives, and at
// least as long as the value type needs (a value cut short is zero-padded).
struct NamedValueRecord {
  CapabilityHead head;  // kind holds the value type
  union {
    int32_t integer;
    uint8_t block16[16];
    char text[32];
  } value;
};

#define KAVLO_OFFSET(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "::" #field " offset")

static_assert(sizeof(HostDateTime) == 14);
KAVLO_OFFSET(HostDateTime, year, 0);
KAVLO_OFFSET(HostDateTime, month, 2);
KAVLO_OFFSET(HostDateTime, day, 4);
KAVLO_OFFSET(HostDateTime, hour, 6);
KAVLO_OFFSET(HostDateTime, minute, 8);
KAVLO_OFFSET(HostDateTime, second, 10);
KAVLO_OFFSET(HostDateTime, reserved, 12);

static_assert(sizeof(SpecificationRecord) == 276);
KAVLO_OFFSET(SpecificationRecord, recordVersion, 0);
KAVLO_OFFSET(SpecificationRecord, hwrv, 4);
KAVLO_OFFSET(SpecificationRecord, fwrv, 8);
KAVLO_OFFSET(SpecificationRecord, vdid, 12);
KAVLO_OFFSET(SpecificationRecord, ptid, 44);
KAVLO_OFFSET(SpecificationRecord, fwcn, 76);
KAVLO_OFFSET(SpecificationRecord, cccn, 108);
KAVLO_OFFSET(SpecificationRecord, cacn, 140);
KAVLO_OFFSET(SpecificationRecord, ipcn, 172);
KAVLO_OFFSET(SpecificationRecord, ucrv, 204);
KAVLO_OFFSET(SpecificationRecord, ccsv, 208);
KAVLO_OFFSET(SpecificationRecord, carv, 212);
KAVLO_OFFSET(SpecificationRecord, iprn, 216);
KAVLO_OFFSET(SpecificationRecord, pcnt, 220);
KAVLO_OFFSET(SpecificationRecord, scnt, 224);
KAVLO_OFFSET(SpecificationRecord, rams, 228);
KAVLO_OFFSET(SpecificationRecord, hprs, 232);
KAVLO_OFFSET(SpecificationRecord, sern, 236);
KAVLO_OFFSET(SpecificationRecord, crst, 240);
KAVLO_OFFSET(SpecificationRecord, crstText, 244);

static_assert(sizeof(StatusRecord) == 76);
KAVLO_OFFSET(StatusRecord, recordVersion, 0);
KAVLO_OFFSET(StatusRecord, extraWord1, 4);
KAVLO_OFFSET(StatusRecord, extraWord0, 8);
KAVLO_OFFSET(StatusRecord, signedLevel, 12);
KAVLO_OFFSET(StatusRecord, reserved, 16);
KAVLO_OFFSET(StatusRecord, w1Bit31, 36);
KAVLO_OFFSET(StatusRecord, w1Bit30, 40);
KAVLO_OFFSET(StatusRecord, w1Bit29, 44);
KAVLO_OFFSET(StatusRecord, w0Bit20, 48);
KAVLO_OFFSET(StatusRecord, w0Bit24, 52);
KAVLO_OFFSET(StatusRecord, w0Bit21, 56);
KAVLO_OFFSET(StatusRecord, w0Bit25, 60);
KAVLO_OFFSET(StatusRecord, stateWord0, 64);
KAVLO_OFFSET(StatusRecord, stateWord1, 68);
KAVLO_OFFSET(StatusRecord, stateWord2, 72);

static_assert(sizeof(ErrorRecord) == 84);
KAVLO_OFFSET(ErrorRecord, errorTime, 0);
KAVLO_OFFSET(ErrorRecord, reserved, 14);
KAVLO_OFFSET(ErrorRecord, errorCode, 16);
KAVLO_OFFSET(ErrorRecord, errorText, 20);

static_assert(sizeof(FeatureValueRecord) == 40);
KAVLO_OFFSET(FeatureValueRecord, featureCode, 0);
KAVLO_OFFSET(FeatureValueRecord, valueType, 4);
KAVLO_OFFSET(FeatureValueRecord, value, 8);
static_assert(FeatureValueSize(TAG_INTEGER) == 12 && FeatureValueSize(TAG_BLOCK16) == 24 &&
              FeatureValueSize(TAG_TEXT) == 40 && FeatureValueSize(5) == 12);

static_assert(sizeof(HostFileRef) == 68);
KAVLO_OFFSET(HostFileRef, kind, 0);
KAVLO_OFFSET(HostFileRef, drive, 2);
KAVLO_OFFSET(HostFileRef, path, 4);

static_assert(sizeof(CameraFileRef) == 52);
KAVLO_OFFSET(CameraFileRef, drive, 0);
KAVLO_OFFSET(CameraFileRef, folderPath, 4);
KAVLO_OFFSET(CameraFileRef, fileName, 36);

static_assert(sizeof(FileInfo) == 164);
KAVLO_OFFSET(FileInfo, recordVersion, 0);
KAVLO_OFFSET(FileInfo, imcnCode, 4);
KAVLO_OFFSET(FileInfo, fileLength, 8);
KAVLO_OFFSET(FileInfo, dateTime1, 12);
KAVLO_OFFSET(FileInfo, dateTime2, 26);
KAVLO_OFFSET(FileInfo, bitsPerPixel, 40);
KAVLO_OFFSET(FileInfo, imageWidth, 44);
KAVLO_OFFSET(FileInfo, imageHeight, 48);
KAVLO_OFFSET(FileInfo, fixedZero1, 52);
KAVLO_OFFSET(FileInfo, fixedZero2, 56);
KAVLO_OFFSET(FileInfo, fixedOne, 60);
KAVLO_OFFSET(FileInfo, sdssFlag, 64);
KAVLO_OFFSET(FileInfo, imcnText, 68);
KAVLO_OFFSET(FileInfo, pathCopy, 100);

static_assert(sizeof(CapabilityHead) == 40);
KAVLO_OFFSET(CapabilityHead, featureCode, 0);
KAVLO_OFFSET(CapabilityHead, kind, 4);
KAVLO_OFFSET(CapabilityHead, caption, 8);
static_assert(sizeof(ChoiceEntry) == 36);
KAVLO_OFFSET(ChoiceEntry, label, 0);
KAVLO_OFFSET(ChoiceEntry, value, 32);
static_assert(sizeof(ChoiceListRecord) == 48);
KAVLO_OFFSET(ChoiceListRecord, entryCount, 40);
KAVLO_OFFSET(ChoiceListRecord, defaultValue, 44);
static_assert(ChoiceListSize(3) == 156);
static_assert(sizeof(RangeRecord) == 52);
KAVLO_OFFSET(RangeRecord, minimum, 40);
KAVLO_OFFSET(RangeRecord, maximum, 44);
KAVLO_OFFSET(RangeRecord, defaultValue, 48);
static_assert(sizeof(NamedValueRecord) == 72);
KAVLO_OFFSET(NamedValueRecord, value, 40);

#undef KAVLO_OFFSET

// One file of the camera with the length the camera lists for it (CKavloCtrl::GetEveryFile):
// `file` as GetFileList would give it, `fileLength` in bytes, or -1 when the camera gives none.
struct FileListEntry {
  HostFileRef file;
  int32_t fileLength;
};
static_assert(sizeof(FileListEntry) == 72);
static_assert(offsetof(FileListEntry, fileLength) == 68);

// What the last GetData of a whole file or its audio learned from the camera. GetData returns
// RESULT_INVALID_ARG both for an argument it refuses and for a file whose first answer gives a
// total size of 0; this record tells the two apart.
struct DownloadDiagnostics {
  bool firstAnswerRead = false;  // the first read request was answered with status 0 and its fields
  uint32_t totalSize = 0;        // that answer's total size
};

}  // namespace kavlo
