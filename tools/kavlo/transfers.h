// Downloads and uploads shared by get, get-all, put and demo.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "session.h"

namespace kavlo::cli {

// The data types `get` accepts ("file", "audo", ...) and their codes; 0 for another name.
uint32_t DownloadType(const std::string& name);
// The local file name for data of `type` from the camera path `cameraPath`: the camera's file
// name made safe (safe_names.h) plus a suffix by type (".bmp" for the bitmap types). False with
// `error` for a camera name that cannot be made safe.
bool DefaultOutputName(const std::string& cameraPath, uint32_t type, std::string& name,
                       std::string& error);

// Downloads data of `type` of `cameraPath` into the local file `output`: the bitmap types are
// written as .bmp files, the others byte for byte. The file appears only once the download is
// complete and written. Unless `overwrite`, an existing `output` is refused before anything is
// sent. On success returns kExitOk with `record` = {path, type, size, output}; otherwise the
// failure has been reported and the exit status is returned. `shownPath`, when not empty, is
// what messages and the record show instead of `cameraPath` (the camera's bytes, sent as they
// are).
int DownloadToFile(Session& s, const std::string& cameraPath, uint32_t type,
                   const std::string& output, bool overwrite, nlohmann::json& record,
                   const std::string& shownPath = {});

// Downloads every file of the camera below `folder` (the camera's folders become local folders,
// one per drive), skipping files that exist when `skipExisting`, and also each picture's
// thumbnail as NAME.thumb.bmp when `thumbnails`. On success `files` has an entry per file with
// the keys of DownloadToFile's record and "skipped"; one not downloaded (its camera name cannot be
// made safe here, or its local file exists) has "skipped": true, a "reason", and size null (output
// null too when there is no local name).
int DownloadAll(Session& s, const std::string& folder, bool skipExisting, bool overwrite,
                bool thumbnails, nlohmann::json& files);

}  // namespace kavlo::cli
