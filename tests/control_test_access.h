// Test access to the control's private state and steps, for what has no public member yet.
#pragma once

#include "kavlo/kavlo_ctrl.h"

namespace kavlo {

struct CKavloCtrlTestAccess {
  static void SetConfiguredPort(CKavloCtrl& ctrl, LONG port) { ctrl.configuredPort_ = port; }
  static void SetLinkSpeed(CKavloCtrl& ctrl, LONG speed) { ctrl.linkSpeed_ = speed; }
  static LONG EnsureConnected(CKavloCtrl& ctrl) { return ctrl.EnsureConnected(); }
  static LONG DropAfterFailure(CKavloCtrl& ctrl) { return ctrl.DropAfterFailure(); }
};

// A host proxy the connection manager only looks at; its conversion is never asked for here.
struct InertHostProxy final : IHostProxy {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  LONG STDMETHODCALLTYPE ConvertFormat(LONG, HGLOBAL, LONG, HGLOBAL*, LONG) override { return -1; }
};

}  // namespace kavlo
