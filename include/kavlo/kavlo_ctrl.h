// CKavloCtrl: the camera control as the host sees it.
//
// Every member returns a result code (0 success, negative failure; see results.h) unless it says
// otherwise, and none lets an exception out: an allocation that fails inside a member is
// RESULT_OUT_OF_MEMORY, with nothing left allocated and the control still usable. Members keep
// their dispatch names and parameter names; pointer parameters are typed pointers to the records
// of records.h. The control owns one serial link while connected.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kavlo/clock.h"
#include "kavlo/export.h"
#include "kavlo/host.h"
#include "kavlo/platform.h"
#include "kavlo/ports.h"
#include "kavlo/records.h"
#include "kavlo/results.h"

#ifdef CreateDirectory  // the Win32 macro would rename the member
#undef CreateDirectory
#endif

namespace kavlo {

class SerialPort;
using PortFactory = std::function<std::unique_ptr<SerialPort>()>;
class ControlCore;

// The default rate asked for at connect, and the control's version numbers.
constexpr LONG kDefaultLinkSpeed = 115200;
constexpr LONG kComponentVersion = 105;
constexpr int kPersistedVersionMajor = 1;
constexpr int kPersistedVersionMinor = 0;

class KAVLO_API CKavloCtrl {
 public:
  // `ports` makes the port object of each new link (real serial ports when empty); `clock` times
  // every wait (the real clock when null). Opens nothing.
  explicit CKavloCtrl(PortFactory ports = {}, Clock* clock = nullptr);
  virtual ~CKavloCtrl();
  CKavloCtrl(const CKavloCtrl&) = delete;
  CKavloCtrl& operator=(const CKavloCtrl&) = delete;

  // --- Generic component members ---
  LONG GetOwnerID() const { return ownerId_; }
  void SetOwnerID(LONG value) { ownerId_ = value; }
  LONG Initialize(IHostProxy* pQVRControlPrxy);
  LONG Open(LONG lParam1, LONG lParam2);
  LONG Close();
  LONG DoAction(LONG lMsg, LONG lParam1, LONG lParam2, LONG lParam3, LONG lParam4);
  LONG GetComponentSubType();
  LONG GetManufacturer();
  LONG GetVersion();
  LONG GetFlags();
  // A new string holding the caption (null when memory runs out); the caller frees it with
  // SysFreeString.
  BSTR GetCaption();

  // --- Connection ---
  LONG Connect(BOOL bConnect);
  LONG IsConnected(BOOL* pIsConnected);

  // --- Identity and state ---
  LONG GetSpecification(SpecificationRecord* pSpecifications);
  LONG GetStatus(StatusRecord* pStatus);
  LONG GetError(ErrorRecord* pError);

  // --- Features, capabilities and capture ---
  // *ppTypeList: task memory, freed by the caller with CoTaskMemFree.
  LONG GetFeatureList(LONG* pNumOfFeatures, LONG** ppTypeList);
  // *ppCapability: a ChoiceListRecord, RangeRecord or NamedValueRecord in task memory.
  LONG GetFeatureCapability(LONG lFeatureType, CapabilityHead** ppCapability);
  // The same, and *pSize (when not null) the record's size in bytes, 0 on failure. Only the size
  // tells a RangeRecord (kinds 1 and 2) from a single value whose type is 1 or 2, and a camera's
  // single value or list may be shorter or longer than its type or count suggests.
  LONG GetFeatureCapabilityAndSize(LONG lFeatureType, CapabilityHead** ppCapability, size_t* pSize);
  // *ppFeatureData: a FeatureValueRecord in task memory.
  LONG GetFeature(LONG lFeatureType, FeatureValueRecord** ppFeatureData);
  LONG SetFeature(const FeatureValueRecord* pFeatureData);
  LONG GetFeatureDefault(LONG lFeatureType, BOOL bDefaultType, FeatureValueRecord** ppFeatureData);
  LONG SetFeatureDefault(const FeatureValueRecord* pFeatureData);
  LONG RestoreFeatureDefault(LONG lFeatureType, BOOL bDefaultType);
  // For 'tlap' the low 32 bits of the pointer value itself are the packed parameter.
  LONG StartCapture(LONG lDataType, LONG* pParam);
  LONG StopCapture(LONG lDataType, LONG* pParam);

  // --- Files ---
  // *ppFileDirList (and the other lists): HostFileRef arrays in task memory, or null when empty.
  LONG GetFileList(const HostFileRef* startFile, LONG* pNumOfFileAndDirs,
                   HostFileRef** ppFileDirList);
  LONG GetFileInfo(const HostFileRef* file, FileInfo* pFileInfo);
  LONG EraseFile(const HostFileRef* file);
  // *ppData: movable global memory, freed by the caller with GlobalFree.
  LONG GetData(LONG lDataType, const HostFileRef* file, LONG lDataParam, HGLOBAL* ppData,
               LONG* pSize);
  LONG SetData(LONG lDataType, const HostFileRef* file, LONG lDataParam, HGLOBAL pData, LONG lSize);
  LONG GetNewFileList(LONG* pNumberFiles, HostFileRef** ppFileList);
  LONG CreateDirectory(const HostFileRef* folder);
  LONG CreateGroup(const HostFileRef* folder, LONG lNumberFiles, const HostFileRef* pFileList);
  // *ppDeviceData: a FeatureValueRecord for one tag, or for lFeatureType -1 the camera's tag
  // list as received (count and items big-endian); task memory either way.
  LONG GetFileTag(const HostFileRef* file, LONG lFeatureType, void** ppDeviceData);
  LONG SetFileTag(const HostFileRef* file, LONG lFeatureType,
                  const FeatureValueRecord* pDeviceData);
  LONG GetSystemFileList(LONG* lpNumOfFiles, HostFileRef** ppFileList);
  // Every file of the camera with the length the camera lists for it, in one exchange (the
  // whole-camera file list; folders are left out): an array of *pNumOfFiles entries at *ppFiles
  // in task memory, freed by the caller with CoTaskMemFree, or null when there are none. Not a
  // dispatch member: it lets a C++ host size a download of everything without asking per file.
  LONG GetEveryFile(LONG* pNumOfFiles, FileListEntry** ppFiles);
  // The camera's folders, in one short exchange (the camera's folder list): *pNumOfFolders
  // folder references ("1:DCIM/") at *ppFolders in task memory, freed by the caller with
  // CoTaskMemFree, or null when there are none. Not a dispatch member: it tells a C++ host the
  // drives and folders without listing every file.
  LONG GetFolderList(LONG* pNumOfFolders, HostFileRef** ppFolders);

  // --- Clock, power, S1 mode, host parameter memory ---
  LONG GetS1Mode(LONG* pS1);
  LONG SetS1Mode(LONG s1);
  LONG GetClock(HostDateTime* pDataAndTime);
  LONG SetClock(const HostDateTime* pDataAndTime);
  LONG GetPower(LONG* pPowerState);
  LONG SetPower(LONG lPowerState);
  LONG ReadHostPRAM(LONG lOffset, LONG* pSize, void* pData);
  LONG WriteHostPRAM(LONG lOffset, LONG* pSize, const void* pData);

  // --- Scripts and pass-through ---
  LONG RunApp(const HostFileRef* file, LONG* pParam);
  // pName: at least 32 bytes.
  LONG GetScriptName(const HostFileRef* file, char* pName);
  LONG SendReceiveCameraDirect(LONG* pSendSize, const void* pSend, LONG* pReceiveSize,
                               void* pReceive);

  // --- State the host and tests may look at ---
  LONG LinkSpeed() const;
  LONG ConfiguredPort() const;
  LONG ActualPort() const;
  bool ShowProgress() const;
  IHostProxy* HostProxy() const;
  // Fills *pDiagnostics with the port of the connection and every port the last connect tried,
  // each with what opening it found (absent, in use, permission denied, ...; the system's error)
  // and whether a camera answered there, and the connection lost last because its device went
  // away (lost), until a connect finds a camera again. Talks to no camera. RESULT_INVALID_ARG
  // for null, RESULT_OUT_OF_MEMORY when the copy cannot be made.
  LONG GetPortDiagnostics(PortDiagnostics* pDiagnostics) const;
  // Fills *pDiagnostics with what the last GetData learned from its first chunk answer (nothing
  // for a GetData that sent no read request of a whole file or audio). RESULT_INVALID_ARG for
  // null.
  LONG GetDownloadDiagnostics(DownloadDiagnostics* pDiagnostics) const;
  // Text `id` (201 to 209) as loaded at construction; "" for another id.
  const std::string& Text(unsigned id) const;

 private:
  LONG ownerId_ = 0;
  std::unique_ptr<ControlCore> core_;  // the state and the members' implementation
};

}  // namespace kavlo
