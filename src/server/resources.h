// The module's resources as data: version block, property page dialog, toolbox bitmap. The
// Windows build turns them into its resource script; elsewhere the module reads them here.
#pragma once

#include <cstdint>
#include <vector>

namespace kavlo {

struct VersionBlock {
  uint16_t fileVersion[4];         // 1.1.0.1
  uint16_t productVersion[4];      // 1.1.0.1
  const char* fileVersionText;     // "1, 1, 0, 1"
  const char* productVersionText;  // "1, 1, 0, 1"
  const char* fileDescription;
  const char* productName;
};
const VersionBlock& ModuleVersion();

// One control of a dialog, positions and sizes in dialog units.
struct DialogItem {
  const char* kind;  // "LTEXT": a static text
  const char* text;
  int id;  // -1: IDC_STATIC
  int x, y, width, height;
};

struct DialogTemplate {
  unsigned id;
  int width, height;  // dialog units
  const char* fontName;
  int fontPoints;
  const DialogItem* items;
  unsigned itemCount;
};
// Dialog 200, the property page: one static text, no input controls.
const DialogTemplate& PropertyPageDialog();

constexpr unsigned kToolboxBitmapId = 1;
// Bitmap 1, the control's toolbox picture: a complete .bmp file, 16 by 15 pixels, 16 colours
// (4 bits per pixel). A new vector each call.
std::vector<uint8_t> ToolboxBitmap();

}  // namespace kavlo
