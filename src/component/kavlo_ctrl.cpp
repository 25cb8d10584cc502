// CKavloCtrl: the host's face of the control. Each member is a guarded entry over the member of
// the same name in ControlCore: whatever the implementation throws (an allocation of the C++
// library that fails, a port or a host object of the host's own that throws) ends here as a
// result code, so nothing crosses into the host.
#include "kavlo/kavlo_ctrl.h"

#include <new>
#include <utility>

#include "component/control_core.h"

namespace kavlo {

namespace {

// FourCC runs at compile time, and the cast gives the signed type that the getters below return.
constexpr LONG kSubTypeCamera = static_cast<LONG>(FourCC("cmra"));
constexpr LONG kManufacturer = static_cast<LONG>(FourCC("ZOKA"));
constexpr LONG kComponentFlags = 1;

// Runs one member. An exception becomes RESULT_OUT_OF_MEMORY when memory ran out and
// RESULT_COMM_FAILED otherwise; the blocks the member took are freed by their owners on the
// way out, and the control is put back into a sound state.
template <typename Member>
LONG Guarded(ControlCore& core, Member&& member) noexcept {
  // Guarded is noexcept and its handlers run inside it, so AfterFailedMember must not throw: an
  // exception from it would end the process through std::terminate.
  try {
    // The member's own result passes through unchanged. A failure that the core reports by
    // returning a code therefore skips AfterFailedMember, and only a thrown one triggers the
    // repair. The host cannot tell the two apart, because both arrive as a plain LONG.
    return member();
  } catch (const std::bad_alloc&) {
    core.AfterFailedMember();
    return RESULT_OUT_OF_MEMORY;
  } catch (...) {
    // Anything that is not std::bad_alloc lands here, whatever its type, so the host learns that
    // the call failed but not what was thrown.
    core.AfterFailedMember();
    return RESULT_COMM_FAILED;
  }
}

}  // namespace

// An empty factory is replaced by one that makes platform serial ports, and a null clock by
// RealClock(), so the core is built with a callable factory and a real clock object. A clock
// passed in stays the caller's: this layer takes only what the pointer refers to.
CKavloCtrl::CKavloCtrl(PortFactory ports, Clock* clock)
    : core_(std::make_unique<ControlCore>(
          ports ? std::move(ports) : PortFactory([] { return MakePlatformSerialPort(); }),
          clock ? *clock : RealClock())) {}

// The body runs before core_ is destroyed, so the disconnect still has a live core to work on.
// Going through the guarded Connect matters here, because an exception leaving a destructor would
// terminate the process. The result is dropped, as nobody is left to receive it.
CKavloCtrl::~CKavloCtrl() {
  Connect(FALSE);
}

// --- Generic component members: they do nothing that can fail ---

LONG CKavloCtrl::Initialize(IHostProxy* pQVRControlPrxy) {
  // The lambda captures by reference, which is sound because Guarded runs it before returning,
  // while the parameters still exist. The members below rely on the same thing, so Guarded must
  // not store or defer what it is given.
  return Guarded(*core_, [&] { return core_->Initialize(pQVRControlPrxy); });
}

// Both arguments are ignored and the core is not called, so opening the component does not bring
// up the link. That is left to Connect.
LONG CKavloCtrl::Open(LONG, LONG) {
  return 0;
}

// Closing does not disconnect. A connection made earlier lasts beyond this call, until
// Connect(FALSE) or the destructor.
LONG CKavloCtrl::Close() {
  return 0;
}

// Every action is accepted and answered with 0, so a host cannot use the result to find out
// whether an action exists.
LONG CKavloCtrl::DoAction(LONG, LONG, LONG, LONG, LONG) {
  return 0;
}

// This and the next three getters return constants without touching core_, so they give the same
// answer before Initialize and in any connection state.
LONG CKavloCtrl::GetComponentSubType() {
  return kSubTypeCamera;
}

LONG CKavloCtrl::GetManufacturer() {
  return kManufacturer;
}

LONG CKavloCtrl::GetVersion() {
  return kComponentVersion;
}

LONG CKavloCtrl::GetFlags() {
  return kComponentFlags;
}

// Guarded cannot serve here because it returns a LONG. A failure becomes a null BSTR, which by COM
// convention counts as an empty string, and AfterFailedMember is not run.
BSTR CKavloCtrl::GetCaption() {
  try {
    return core_->GetCaption();
  } catch (...) {
    return nullptr;
  }
}

// --- Connection ---

LONG CKavloCtrl::Connect(BOOL bConnect) {
  // The destructor calls this with FALSE whatever happened before, so the core has to accept a
  // disconnect that follows no connect.
  return Guarded(*core_, [&] { return core_->Connect(bConnect); });
}

LONG CKavloCtrl::IsConnected(BOOL* pIsConnected) {
  // The return value says whether the question could be answered, and the answer itself goes
  // through the pointer. Guarded writes no output when a member throws, so a host must check the
  // code before it reads any output.
  return Guarded(*core_, [&] { return core_->IsConnected(pIsConnected); });
}

// --- Identity and state ---

LONG CKavloCtrl::GetSpecification(SpecificationRecord* pSpecifications) {
  return Guarded(*core_, [&] { return core_->GetSpecification(pSpecifications); });
}

LONG CKavloCtrl::GetStatus(StatusRecord* pStatus) {
  return Guarded(*core_, [&] { return core_->GetStatus(pStatus); });
}

LONG CKavloCtrl::GetError(ErrorRecord* pError) {
  return Guarded(*core_, [&] { return core_->GetError(pError); });
}

// --- Features, capabilities and capture ---

LONG CKavloCtrl::GetFeatureList(LONG* pNumOfFeatures, LONG** ppTypeList) {
  // Pointers are forwarded untested, here and in the members below. Null checks belong in the
  // core, as in its GetPortDiagnostics, because a write through null is not a C++ exception that
  // Guarded can be relied on to catch.
  return Guarded(*core_, [&] { return core_->GetFeatureList(pNumOfFeatures, ppTypeList); });
}

LONG CKavloCtrl::GetFeatureCapability(LONG lFeatureType, CapabilityHead** ppCapability) {
  return Guarded(*core_, [&] { return core_->GetFeatureCapability(lFeatureType, ppCapability); });
}

LONG CKavloCtrl::GetFeatureCapabilityAndSize(LONG lFeatureType, CapabilityHead** ppCapability,
                                             size_t* pSize) {
  // The size is a size_t, while GetData and the parameter memory members use LONG, so a caller
  // must not pass the address of a LONG here.
  return Guarded(*core_, [&] {
    return core_->GetFeatureCapabilityAndSize(lFeatureType, ppCapability, pSize);
  });
}

LONG CKavloCtrl::GetFeature(LONG lFeatureType, FeatureValueRecord** ppFeatureData) {
  return Guarded(*core_, [&] { return core_->GetFeature(lFeatureType, ppFeatureData); });
}

// There is no separate feature type argument, so the record itself has to tell the core which
// feature is meant.
LONG CKavloCtrl::SetFeature(const FeatureValueRecord* pFeatureData) {
  return Guarded(*core_, [&] { return core_->SetFeature(pFeatureData); });
}

LONG CKavloCtrl::GetFeatureDefault(LONG lFeatureType, BOOL bDefaultType,
                                   FeatureValueRecord** ppFeatureData) {
  return Guarded(
      *core_, [&] { return core_->GetFeatureDefault(lFeatureType, bDefaultType, ppFeatureData); });
}

// Unlike the get and restore members, this one takes no bDefaultType, so a caller cannot choose
// between kinds of default when storing one.
LONG CKavloCtrl::SetFeatureDefault(const FeatureValueRecord* pFeatureData) {
  return Guarded(*core_, [&] { return core_->SetFeatureDefault(pFeatureData); });
}

LONG CKavloCtrl::RestoreFeatureDefault(LONG lFeatureType, BOOL bDefaultType) {
  return Guarded(*core_, [&] { return core_->RestoreFeatureDefault(lFeatureType, bDefaultType); });
}

LONG CKavloCtrl::StartCapture(LONG lDataType, LONG* pParam) {
  return Guarded(*core_, [&] { return core_->StartCapture(lDataType, pParam); });
}

LONG CKavloCtrl::StopCapture(LONG lDataType, LONG* pParam) {
  return Guarded(*core_, [&] { return core_->StopCapture(lDataType, pParam); });
}

// --- Files ---

LONG CKavloCtrl::GetFileList(const HostFileRef* startFile, LONG* pNumOfFileAndDirs,
                             HostFileRef** ppFileDirList) {
  return Guarded(*core_,
                 [&] { return core_->GetFileList(startFile, pNumOfFileAndDirs, ppFileDirList); });
}

LONG CKavloCtrl::GetFileInfo(const HostFileRef* file, FileInfo* pFileInfo) {
  return Guarded(*core_, [&] { return core_->GetFileInfo(file, pFileInfo); });
}

LONG CKavloCtrl::EraseFile(const HostFileRef* file) {
  return Guarded(*core_, [&] { return core_->EraseFile(file); });
}

LONG CKavloCtrl::GetData(LONG lDataType, const HostFileRef* file, LONG lDataParam, HGLOBAL* ppData,
                         LONG* pSize) {
  return Guarded(*core_,
                 [&] { return core_->GetData(lDataType, file, lDataParam, ppData, pSize); });
}

// The memory handle and its size travel separately. This layer does not lock or free the handle,
// nor compare lSize with the block behind it.
LONG CKavloCtrl::SetData(LONG lDataType, const HostFileRef* file, LONG lDataParam, HGLOBAL pData,
                         LONG lSize) {
  return Guarded(*core_, [&] { return core_->SetData(lDataType, file, lDataParam, pData, lSize); });
}

LONG CKavloCtrl::GetNewFileList(LONG* pNumberFiles, HostFileRef** ppFileList) {
  return Guarded(*core_, [&] { return core_->GetNewFileList(pNumberFiles, ppFileList); });
}

// Windows headers can define CreateDirectory as a macro. The class declaration, this definition
// and the core's member must all see the same state of it, or their names no longer match.
LONG CKavloCtrl::CreateDirectory(const HostFileRef* folder) {
  return Guarded(*core_, [&] { return core_->CreateDirectory(folder); });
}

// The count is signed and is not compared with the list here, so a negative count, or a positive
// one with a null list, reaches the core as given.
LONG CKavloCtrl::CreateGroup(const HostFileRef* folder, LONG lNumberFiles,
                             const HostFileRef* pFileList) {
  return Guarded(*core_, [&] { return core_->CreateGroup(folder, lNumberFiles, pFileList); });
}

// The tag comes back untyped, although SetFileTag takes a FeatureValueRecord, so the caller has to
// know the layout from the feature type it asked for.
LONG CKavloCtrl::GetFileTag(const HostFileRef* file, LONG lFeatureType, void** ppDeviceData) {
  return Guarded(*core_, [&] { return core_->GetFileTag(file, lFeatureType, ppDeviceData); });
}

LONG CKavloCtrl::SetFileTag(const HostFileRef* file, LONG lFeatureType,
                            const FeatureValueRecord* pDeviceData) {
  return Guarded(*core_, [&] { return core_->SetFileTag(file, lFeatureType, pDeviceData); });
}

LONG CKavloCtrl::GetSystemFileList(LONG* lpNumOfFiles, HostFileRef** ppFileList) {
  return Guarded(*core_, [&] { return core_->GetSystemFileList(lpNumOfFiles, ppFileList); });
}

// --- Clock, power, S1 mode, host parameter memory ---

LONG CKavloCtrl::GetS1Mode(LONG* pS1) {
  return Guarded(*core_, [&] { return core_->GetS1Mode(pS1); });
}

LONG CKavloCtrl::SetS1Mode(LONG s1) {
  return Guarded(*core_, [&] { return core_->SetS1Mode(s1); });
}

LONG CKavloCtrl::GetClock(HostDateTime* pDataAndTime) {
  return Guarded(*core_, [&] { return core_->GetClock(pDataAndTime); });
}

LONG CKavloCtrl::SetClock(const HostDateTime* pDataAndTime) {
  return Guarded(*core_, [&] { return core_->SetClock(pDataAndTime); });
}

LONG CKavloCtrl::GetPower(LONG* pPowerState) {
  return Guarded(*core_, [&] { return core_->GetPower(pPowerState); });
}

LONG CKavloCtrl::SetPower(LONG lPowerState) {
  return Guarded(*core_, [&] { return core_->SetPower(lPowerState); });
}

LONG CKavloCtrl::ReadHostPRAM(LONG lOffset, LONG* pSize, void* pData) {
  return Guarded(*core_, [&] { return core_->ReadHostPRAM(lOffset, pSize, pData); });
}

// The size is passed by pointer even for a write, which lets the core change the caller's value. A
// caller should not reuse it without looking.
LONG CKavloCtrl::WriteHostPRAM(LONG lOffset, LONG* pSize, const void* pData) {
  return Guarded(*core_, [&] { return core_->WriteHostPRAM(lOffset, pSize, pData); });
}

// --- Scripts and pass-through ---

LONG CKavloCtrl::RunApp(const HostFileRef* file, LONG* pParam) {
  return Guarded(*core_, [&] { return core_->RunApp(file, pParam); });
}

// No buffer length is passed, so the caller must supply room for whatever the core writes.
LONG CKavloCtrl::GetScriptName(const HostFileRef* file, char* pName) {
  return Guarded(*core_, [&] { return core_->GetScriptName(file, pName); });
}

LONG CKavloCtrl::SendReceiveCameraDirect(LONG* pSendSize, const void* pSend, LONG* pReceiveSize,
                                         void* pReceive) {
  return Guarded(*core_, [&] {
    return core_->SendReceiveCameraDirect(pSendSize, pSend, pReceiveSize, pReceive);
  });
}

// --- State ---

LONG CKavloCtrl::LinkSpeed() const {
  // The accessors from here to HostProxy skip Guarded because they return values, not result
  // codes: an error code in their place would read as a speed or a port. The core's versions must
  // therefore not throw.
  return core_->LinkSpeed();
}

LONG CKavloCtrl::ConfiguredPort() const {
  return core_->ConfiguredPort();
}

LONG CKavloCtrl::ActualPort() const {
  return core_->ActualPort();
}

bool CKavloCtrl::ShowProgress() const {
  return core_->ShowProgress();
}

// A bare pointer is handed out and no reference is added in this layer.
IHostProxy* CKavloCtrl::HostProxy() const {
  return core_->HostProxy();
}

LONG CKavloCtrl::GetPortDiagnostics(PortDiagnostics* pDiagnostics) const {
  // The method is const, yet Guarded gets a mutable core: constness of the unique_ptr does not
  // extend to what it points to. The core's version turns std::bad_alloc into a code itself, so
  // running out of memory there does not trigger AfterFailedMember.
  return Guarded(*core_, [&] { return core_->GetPortDiagnostics(pDiagnostics); });
}

LONG CKavloCtrl::GetEveryFile(LONG* pNumOfFiles, FileListEntry** ppFiles) {
  return Guarded(*core_, [&] { return core_->GetEveryFile(pNumOfFiles, ppFiles); });
}

LONG CKavloCtrl::GetFolderList(LONG* pNumOfFolders, HostFileRef** ppFolders) {
  return Guarded(*core_, [&] { return core_->GetFolderList(pNumOfFolders, ppFolders); });
}

LONG CKavloCtrl::GetDownloadDiagnostics(DownloadDiagnostics* pDiagnostics) const {
  return Guarded(*core_, [&] { return core_->GetDownloadDiagnostics(pDiagnostics); });
}

// A reference has no spare value for failure, so there is no guard. Copy the string if it must
// outlive the control.
const std::string& CKavloCtrl::Text(unsigned id) const {
  return core_->Text(id);
}

}  // namespace kavlo
