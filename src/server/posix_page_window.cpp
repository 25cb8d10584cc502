// There is no window system for the page on POSIX: a host here cannot show it, and says so.

#include "server/page_window.h"

namespace kavlo {

HRESULT OpenPageWindow(HWND, const RECT&, const DialogTemplate&, PageWindow** window) {
  if (window) *window = nullptr;
  return E_NOTIMPL;
}

HRESULT ShowPageWindow(PageWindow*, UINT) {
  return E_UNEXPECTED;
}
HRESULT MovePageWindow(PageWindow*, const RECT&) {
  return E_UNEXPECTED;
}
void ClosePageWindow(PageWindow*) {}

}  // namespace kavlo
