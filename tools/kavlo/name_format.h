// Local names made from a pattern of fields (get-all --name FORMAT): the picture's date and the
// camera's own name, as in "%Y%m%d-%H%M%S-%f" -> "20010203-040506-PIC00001.JPG".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "picture_date.h"

namespace kavlo::cli {

// The fields, for --help and the manual.
constexpr const char* kNameFormatFields =
    "%Y year, %m month, %d day, %H hour, %M minute, %S second (the picture's date); "
    "%f the camera's file name, %n that name without its extension, %e the extension; "
    "%D the drive number, %p the camera's folders; %% a '%'; a '/' makes a folder";

// A checked FORMAT.
struct NameFormat {
  std::string text;
  bool usesDate = false;  // it holds a date field
};

// Checks FORMAT: every '%' starts a known field, and the literal parts make a relative path (no
// leading '/', no '.' or '..' folder). False with `error` otherwise.
bool ParseNameFormat(std::string_view text, NameFormat& format, std::string& error);

// The camera's name of a file in parts, as text: drive, folder path ("DCIM/TRIP/" or "") and
// file name ("PIC00001.JPG").
struct CameraName {
  int drive = 0;
  std::string folder;
  std::string file;
};

// Splits a camera path "D:FOLDER/SUB/NAME.EXT" into its parts. False when it has no drive.
bool SplitCameraPath(std::string_view path, CameraName& name);

// The relative local path FORMAT gives for `name` taken on `date`. Each component of the result
// goes through SafeLocalComponent (a camera name cannot climb out of the chosen folder or send
// control characters); empty ones are dropped. False with `error` when the format uses the date
// and there is none, or a component is refused.
bool ExpandNameFormat(const NameFormat& format, const CameraName& name,
                      const std::optional<PictureDate>& date, std::string& local,
                      std::string& error);

}  // namespace kavlo::cli
