// IDispatch on POSIX: our dispatch layer, with type information built from the dispatch table.

#include <new>

#include "server/control_automation.h"
#include "server/control_dispatch.h"
#include "server/identifiers.h"

namespace kavlo {
namespace {

// Answers the control's IDispatch calls through the shared dispatch functions, passing the control
// along so that Invoke can act on it. MakeControlAutomation loads the _DKavlo type information
// first and hands its reference to the new object, whose destructor releases it. The control is
// only referred to, so it must outlive this object.
class TableAutomation final : public ControlAutomation {
 public:
  TableAutomation(CKavloCtrl& control, ITypeInfo* info) : control_(control), info_(info) {}
  ~TableAutomation() override { info_->Release(); }
  TableAutomation(const TableAutomation&) = delete;
  TableAutomation& operator=(const TableAutomation&) = delete;

  // The pointer is lent without an AddRef: a caller that keeps it or hands it on must add its own
  // reference.
  ITypeInfo* DispatchTypeInfo() override { return info_; }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return GetControlIdsOfNames(riid, names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO*, UINT* argErr) override {
    return InvokeControlMember(control_, id, riid, flags, params, result, argErr);
  }

 private:
  CKavloCtrl& control_;
  ITypeInfo* info_;
};

}  // namespace

std::unique_ptr<ControlAutomation> MakeControlAutomation(CKavloCtrl& control, HRESULT* hr) {
  ITypeInfo* info = nullptr;
  *hr = LoadControlTypeInfo(DIID__DKavlo, &info);
  if (FAILED(*hr)) return nullptr;
  std::unique_ptr<ControlAutomation> automation(new (std::nothrow) TableAutomation(control, info));
  if (!automation) {
    // No object took over the reference, so it would leak if it were not released here.
    info->Release();
    *hr = E_OUTOFMEMORY;
  }
  return automation;
}

}  // namespace kavlo
