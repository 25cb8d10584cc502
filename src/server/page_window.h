// The property page's window, which each platform makes in its own way (posix_page_window.cpp,
// win32_page_window.cpp).
#pragma once

#include "platform/ole_interfaces.h"
#include "server/resources.h"

namespace kavlo {

struct PageWindow;

// Makes the page's window from `dialog` as a child of `parent` at `rect`. S_OK with *window
// set (released with ClosePageWindow), or a failure with *window null; E_NOTIMPL where the
// platform has no window system.
HRESULT OpenPageWindow(HWND parent, const RECT& rect, const DialogTemplate& dialog,
                       PageWindow** window);
HRESULT ShowPageWindow(PageWindow* window, UINT showCommand);
HRESULT MovePageWindow(PageWindow* window, const RECT& rect);
void ClosePageWindow(PageWindow* window);

}  // namespace kavlo
