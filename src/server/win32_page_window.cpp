// The property page's window on Windows: a modeless child dialog made from the module's own
// dialog resource.

#include <new>

#include "platform/win32/this_module.h"
#include "server/page_window.h"

namespace kavlo {

struct PageWindow {
  HWND handle;
};

namespace {

INT_PTR CALLBACK PageProc(HWND, UINT message, WPARAM, LPARAM) {
  // The page has nothing to set up or answer; TRUE lets the system focus its first control.
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

}  // namespace

HRESULT OpenPageWindow(HWND parent, const RECT& rect, const DialogTemplate& dialog,
                       PageWindow** window) {
  if (window == nullptr) return E_POINTER;
  *window = nullptr;
  HWND handle = CreateDialogParamW(ThisModule(), MAKEINTRESOURCEW(dialog.id), parent, PageProc, 0);
  if (handle == nullptr) {
    const DWORD error = GetLastError();
    return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  SetWindowPos(handle, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  *window = new (std::nothrow) PageWindow{handle};
  if (*window == nullptr) {
    DestroyWindow(handle);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT ShowPageWindow(PageWindow* window, UINT showCommand) {
  if (window == nullptr) return E_UNEXPECTED;
  ShowWindow(window->handle, static_cast<int>(showCommand));
  return S_OK;
}

HRESULT MovePageWindow(PageWindow* window, const RECT& rect) {
  if (window == nullptr) return E_UNEXPECTED;
  return MoveWindow(window->handle, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, TRUE)
             ? S_OK
             : E_FAIL;
}

void ClosePageWindow(PageWindow* window) {
  if (window == nullptr) return;
  DestroyWindow(window->handle);
  delete window;
}

}  // namespace kavlo
