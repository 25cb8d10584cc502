// Interfaces between the control and the host application, and the module's class table.
#pragma once

#include "kavlo/export.h"
#include "kavlo/platform.h"
#include "kavlo/records.h"

namespace kavlo {

// Data types of GetData and SetData (four-character codes).
constexpr LONG kDataFile = LONG(FourCC("file"));           // the whole file
constexpr LONG kDataHostImage = LONG(FourCC("bkst"));      // the image in the host's own form
constexpr LONG kDataAudio = LONG(FourCC("audo"));          // the file's audio annotation
constexpr LONG kDataThumbnail = LONG(FourCC("thum"));      // thumbnail as a 24-bit bitmap
constexpr LONG kDataRawThumbnail = LONG(FourCC("rthm"));   // thumbnail as the camera holds it
constexpr LONG kDataScreennail = LONG(FourCC("snal"));     // screennail in the host's form
constexpr LONG kDataRawScreennail = LONG(FourCC("rscn"));  // screennail as the camera holds it
// Formats ConvertFormat converts between: the camera's JPEG and the host's image form.
constexpr LONG kFormatJpeg = LONG(FourCC("JPEG"));
constexpr LONG kFormatHostImage = kDataHostImage;

// The host's proxy object, given to Initialize. The control keeps the pointer without taking a
// reference. ConvertFormat turns the block `source` of format `sourceFormat` (a four-character
// code such as 'JPEG' or 'bkst') into a new block of `targetFormat`, stored at *target; `flags`
// is -1 in every call the control makes. Negative results are failures.
struct IHostProxy : IUnknown {
  virtual LONG STDMETHODCALLTYPE ConvertFormat(LONG sourceFormat, HGLOBAL source, LONG targetFormat,
                                               HGLOBAL* target, LONG flags) = 0;

 protected:
  ~IHostProxy() = default;
};
extern KAVLO_API const IID IID_IHostProxy;

// The external progress window control. It is created by this CLSID through the class table and
// driven through IDispatch with these DISPIDs.
extern KAVLO_API const CLSID CLSID_ProgressControl;  // {025F06E6-5503-11D1-91D7-0060081E8747}
enum ProgressDispId : DISPID {
  kProgressShow = 1,
  kProgressHide = 2,
  kProgressSetRange = 3,      // (lower, upper: 16-bit)
  kProgressSetPos = 4,        // (position: 16-bit)
  kProgressSetStep = 5,       // (step: 16-bit) -> 16-bit, ignored
  kProgressStepIt = 6,        // () -> 16-bit, ignored
  kProgressSetText = 7,       // (text: BSTR)
  kProgressSetCancelFlag = 8  // (address of a dispatch boolean, VT_BYREF | VT_BOOL)
};

// The process's class table: class objects registered by CLSID, instances created from them.
// On Windows creation goes to the system (CoCreateInstance, in-process); elsewhere to our table.
// Registering takes a reference on the factory; revoking releases it.
KAVLO_API HRESULT RegisterClassObject(REFCLSID clsid, IClassFactory* factory);
KAVLO_API HRESULT RevokeClassObject(REFCLSID clsid);
// S_OK with *object set, or REGDB_E_CLASSNOTREG (nothing registered) / the factory's error,
// with *object null.
KAVLO_API HRESULT CreateClassInstance(REFCLSID clsid, REFIID iid, void** object);

}  // namespace kavlo
