// ControlCore: the control's state and the implementation of every member of CKavloCtrl.
//
// CKavloCtrl (include/kavlo/kavlo_ctrl.h) is the host's face of the control: each of its
// members is a guarded entry that calls the member of the same name here and turns anything
// thrown into a result code. The members here read top to bottom like their descriptions and
// may let an allocation failure of the C++ library propagate; they leave no block behind when
// they do (every block they take is held by an owner that frees it on the way out).
//
// The members are defined next to their kind: the generic ones in control_core.cpp, Connect
// and its companions in connection.cpp, the camera members in src/commands/.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "component/camera_channel.h"
#include "kavlo/clock.h"
#include "kavlo/host.h"
#include "kavlo/platform.h"
#include "kavlo/ports.h"
#include "kavlo/records.h"
#include "kavlo/results.h"
#include "link/serial_port.h"

#ifdef CreateDirectory  // the Win32 macro would rename the member
#undef CreateDirectory
#endif

namespace kavlo {

class ProgressWindow;

class ControlCore {
 public:
  // `ports` makes the port object of each new link; `clock` times every wait. Opens nothing.
  ControlCore(PortFactory ports, Clock& clock);
  ~ControlCore();
  ControlCore(const ControlCore&) = delete;
  ControlCore& operator=(const ControlCore&) = delete;

  // --- Generic component members ---
  LONG Initialize(IHostProxy* pQVRControlPrxy);
  BSTR GetCaption();

  // --- Connection ---
  LONG Connect(BOOL bConnect);
  LONG IsConnected(BOOL* pIsConnected);
  // Connect(TRUE) unless connected: 0, or the connect's negative result.
  LONG EnsureConnected();

  // --- Identity and state ---
  LONG GetSpecification(SpecificationRecord* pSpecifications);
  LONG GetStatus(StatusRecord* pStatus);
  LONG GetError(ErrorRecord* pError);

  // --- Features, capabilities and capture ---
  LONG GetFeatureList(LONG* pNumOfFeatures, LONG** ppTypeList);
  LONG GetFeatureCapability(LONG lFeatureType, CapabilityHead** ppCapability);
  LONG GetFeatureCapabilityAndSize(LONG lFeatureType, CapabilityHead** ppCapability, size_t* pSize);
  LONG GetFeature(LONG lFeatureType, FeatureValueRecord** ppFeatureData);
  LONG SetFeature(const FeatureValueRecord* pFeatureData);
  LONG GetFeatureDefault(LONG lFeatureType, BOOL bDefaultType, FeatureValueRecord** ppFeatureData);
  LONG SetFeatureDefault(const FeatureValueRecord* pFeatureData);
  LONG RestoreFeatureDefault(LONG lFeatureType, BOOL bDefaultType);
  LONG StartCapture(LONG lDataType, LONG* pParam);
  LONG StopCapture(LONG lDataType, LONG* pParam);

  // --- Files ---
  LONG GetFileList(const HostFileRef* startFile, LONG* pNumOfFileAndDirs,
                   HostFileRef** ppFileDirList);
  LONG GetFileInfo(const HostFileRef* file, FileInfo* pFileInfo);
  LONG EraseFile(const HostFileRef* file);
  LONG GetData(LONG lDataType, const HostFileRef* file, LONG lDataParam, HGLOBAL* ppData,
               LONG* pSize);
  LONG SetData(LONG lDataType, const HostFileRef* file, LONG lDataParam, HGLOBAL pData, LONG lSize);
  LONG GetNewFileList(LONG* pNumberFiles, HostFileRef** ppFileList);
  LONG CreateDirectory(const HostFileRef* folder);
  LONG CreateGroup(const HostFileRef* folder, LONG lNumberFiles, const HostFileRef* pFileList);
  LONG GetFileTag(const HostFileRef* file, LONG lFeatureType, void** ppDeviceData);
  LONG SetFileTag(const HostFileRef* file, LONG lFeatureType,
                  const FeatureValueRecord* pDeviceData);
  LONG GetSystemFileList(LONG* lpNumOfFiles, HostFileRef** ppFileList);
  LONG GetEveryFile(LONG* pNumOfFiles, FileListEntry** ppFiles);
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
  LONG GetScriptName(const HostFileRef* file, char* pName);
  LONG SendReceiveCameraDirect(LONG* pSendSize, const void* pSend, LONG* pReceiveSize,
                               void* pReceive);

  // --- State ---
  LONG LinkSpeed() const { return linkSpeed_; }
  LONG ConfiguredPort() const { return configuredPort_; }
  LONG ActualPort() const { return actualPort_; }
  bool ShowProgress() const { return showProgress_ != 0; }
  IHostProxy* HostProxy() const { return hostProxy_; }
  // Text `id` (201 to 209) as loaded at construction; "" for another id.
  const std::string& Text(unsigned id) const;
  LONG GetPortDiagnostics(PortDiagnostics* pDiagnostics) const;
  LONG GetDownloadDiagnostics(DownloadDiagnostics* pDiagnostics) const;

  // Called after a member let an exception out: a control that is not connected keeps no open
  // port, so the next connect starts from a closed link.
  void AfterFailedMember() noexcept;

 private:
  // The steps of Connect.
  LONG Disconnect();
  LONG CheckConnection();
  LONG FindCamera();
  int SearchPorts(ProgressWindow* window);
  int TryConfiguredPort(ProgressWindow* window);
  bool TryPort(int port);
  void ShowOutcome(ProgressWindow* window, bool found);
  // Records how the link's last handshake on `port` went, for GetPortDiagnostics. Never fails
  // the connect: a record that cannot be kept is dropped.
  void NotePortTry(int port, bool cameraAnswered) noexcept;

  IHostProxy* hostProxy_ = nullptr;
  LONG connected_ = 0;
  LONG linkSpeed_;
  LONG configuredPort_ = 0;
  LONG actualPort_ = 0;
  LONG showProgress_ = 1;
  std::string texts_[9];                // texts 201 to 209
  std::vector<PortAttempt> portTries_;  // the ports the last connect tried, in order
  DownloadDiagnostics lastDownload_;    // the last GetData's first chunk answer
  PortFactory portFactory_;
  Clock& clock_;
  CameraChannel camera_;
};

}  // namespace kavlo
