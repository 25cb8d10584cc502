// The journal of uploads under way: a small file of the program's own state
// ($XDG_STATE_HOME/kavlo/uploads.json, by default ~/.local/state/kavlo/uploads.json) that names
// each upload from its first write until it is whole on the camera or has been erased. An upload
// that the program could not finish or erase (the program was killed, the camera or its line was
// lost) stays in it, so that the next run can say a partial file may be on the camera and
// `kavlo cleanup` can find and remove it.
//
// The journal is written whole to a new file beside it (O_EXCL, mode 0600) that is renamed over
// it, under an advisory lock, so that neither a crash nor two programs at once can leave it half
// written. A journal that is missing, unreadable or not what the program writes reads as empty:
// it only ever helps to find leftovers, and must never stop an upload.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavlo::cli {

struct JournalEntry {
  std::string id;         // unique to one upload: "<pid>-<seconds>-<counter>"
  std::string path;       // the camera path, with its drive ("1:DCIM/UP.BIN")
  std::string port;       // the port it went to ("/dev/ttyUSB0"), empty when found by a search
  uint64_t size = 0;      // the whole upload's size in bytes
  int64_t when = 0;       // seconds since 1970 when it started
  bool replaces = false;  // it was to replace a file of that name (put --overwrite)
};

// The journal's path, or empty when neither XDG_STATE_HOME nor HOME gives a folder.
std::string JournalPath();

// The entries of the journal (none when it is missing or cannot be read).
std::vector<JournalEntry> ReadJournal();

// Adds an entry for an upload of `size` bytes to `path` on `port` that is about to start
// (`replaces`: over a file of that name). Returns its id, or empty with `error` when the journal
// cannot be written.
std::string JournalUploadStart(const std::string& path, const std::string& port, uint64_t size,
                               bool replaces, std::string& error);

// Removes the entries whose ids are in `ids` (an upload that ended whole or was erased). False
// with `error` when the journal cannot be written.
bool JournalForget(const std::vector<std::string>& ids, std::string& error);

// Once per run: when the journal names unfinished uploads, one warning on standard error with
// the command that removes them; nothing otherwise. `SuppressJournalNotice` keeps it quiet for a
// command that reports the journal itself.
void NoteUnfinishedUploads();
void SuppressJournalNotice();

}  // namespace kavlo::cli
