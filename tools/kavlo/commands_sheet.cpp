// contact-sheet: every picture's thumbnail in a grid with the file's name under it, written as
// one .png or .bmp file.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "commands.h"
#include "contact_sheet.h"
#include "interruption.h"
#include "json_records.h"
#include "kavlo/results.h"
#include "output_file.h"
#include "safe_names.h"

namespace kavlo::cli {

using nlohmann::json;

namespace {

// The message of a cell whose thumbnail was not asked for.
constexpr char kNotAsked[] = "not asked: the camera had stopped answering";

struct SheetOptions {
  std::vector<std::string> selectors;
  std::string output = "contact-sheet.png";
  int columns = 0;
  bool overwrite = false;
};

// "thumbnail N of M: PATH" on one terminal line, redrawn in place; nothing when `draw` is off.
class SheetProgress {
 public:
  explicit SheetProgress(bool draw) : draw_(draw) {}
  ~SheetProgress() { Clear(); }
  SheetProgress(const SheetProgress&) = delete;
  SheetProgress& operator=(const SheetProgress&) = delete;

  void Show(size_t number, size_t total, const std::string& path) {
    if (!draw_) return;
    std::string line = "thumbnail " + std::to_string(number) + " of " + std::to_string(total) +
                       ": " + ForTerminal(path);
    // Kept within the terminal's width, so the carriage return goes back to the line's start;
    // never cut inside a UTF-8 character.
    size_t width = TerminalColumns() - 1;
    if (line.size() > width) {
      while (width > 0 && (static_cast<unsigned char>(line[width]) & 0xc0) == 0x80) --width;
      line.resize(width);
    }
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
    shown_ = true;
  }

  void Clear() {
    if (!shown_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  static size_t TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
    return 80;
  }

  bool draw_;
  bool shown_ = false;
};

// Fetches the thumbnail of `ref` as a packed DIB (GetData 'thum'). Returns the control's result;
// on success `dib` holds the block's bytes.
LONG FetchThumbnail(Session& s, const HostFileRef& ref, std::vector<uint8_t>& dib) {
  HGLOBAL block = nullptr;
  LONG size = 0;
  const LONG result = s.Ctrl().GetData(LONG(FourCC("thum")), &ref, 0, &block, &size);
  if (result == 0 && block) {
    // The block's own size bounds what is read, whatever `size` says.
    if (const auto* p = static_cast<const uint8_t*>(GlobalLock(block))) {
      dib.assign(p, p + GlobalSize(block));
      GlobalUnlock(block);
    }
  }
  if (block) GlobalFree(block);
  return result;
}

int MakeContactSheet(Session& s, const SheetOptions& options, SheetFormat format) {
  std::string error;
  // The sheet's file is created first, so a folder that is missing or cannot be written is
  // found before anything is fetched.
  std::unique_ptr<OutputFile> file = OutputFile::Open(options.output, options.overwrite, error);
  if (!file) return s.LocalFailure(error);

  LONG count = 0;
  HostFileRef* list = nullptr;
  if (LONG r = s.Ctrl().GetFileList(nullptr, &count, &list); r != 0)
    return s.Failed(r, "listing the files");
  TaskPtr<HostFileRef> owned(list);
  // Each path as text (the camera's Latin-1 bytes read as UTF-8) for choosing, messages and
  // records; the cells are fetched with the listing's own records.
  std::vector<std::string> paths;
  for (LONG i = 0; list && i < count; ++i)
    paths.push_back(FieldText(list[i].path, sizeof list[i].path));
  const std::vector<size_t> chosen = SelectSheetFiles(paths, options.selectors);
  if (chosen.empty())
    return s.LocalFailure(std::string(options.selectors.empty() ? "the camera holds no pictures"
                                                                : "no file matches") +
                          "; " + options.output + " was not written");

  SheetLayout layout;
  SheetCanvas canvas;
  if (!PlanSheet(chosen.size(), options.columns, layout, error) ||
      !canvas.Create(layout.width, layout.height, kSheetBackground, error))
    return s.LocalFailure(options.output + ": " + error);

  json failures = json::array();
  LONG firstFailure = 0;
  LONG cameraGone = 0;  // the result after which the camera is not asked again
  size_t notAsked = 0;
  {
    SheetProgress progress(!s.Options().quiet && !s.Json() && ::isatty(STDERR_FILENO));
    for (size_t cell = 0; cell < chosen.size(); ++cell) {
      const HostFileRef& ref = list[chosen[cell]];
      const std::string& path = paths[chosen[cell]];
      const std::string_view name =
          FileNameOf(std::string_view(ref.path, strnlen(ref.path, sizeof ref.path)));
      progress.Show(cell + 1, chosen.size(), path);
      std::vector<uint8_t> dib;
      const LONG result = cameraGone != 0 ? cameraGone : FetchThumbnail(s, ref, dib);
      // A stop (Ctrl-C, SIGTERM) cancelled the thumbnail: no sheet is written.
      if (StopRequested()) return s.Failed(RESULT_CANCELLED, "making the contact sheet");
      json failure;
      if (result != 0) {
        DrawSheetCell(canvas, layout, cell, name, {}, error);
        failure = ResultJson(result);
        if (cameraGone != 0) {
          failure["message"] = kNotAsked;
          ++notAsked;
        }
        // Once no camera answers, every further try would wait out the whole connect.
        if (result == RESULT_NO_CAMERA) cameraGone = result;
      } else if (!DrawSheetCell(canvas, layout, cell, name, dib, error)) {
        failure = {{"result", -1}, {"name", "LOCAL_FAILURE"}, {"message", error}};
      }
      if (failure.is_null()) continue;
      failure["path"] = path;
      if (firstFailure == 0) firstFailure = failure["result"].get<LONG>();
      failures.push_back(std::move(failure));
    }
  }

  std::vector<uint8_t> bytes;
  if (!EncodeSheet(canvas, format, bytes, error))
    return s.LocalFailure(options.output + ": " + error);
  if (!file->Write(bytes, error) || !file->Commit(error)) return s.LocalFailure(error);

  for (const json& f : failures) {
    if (f["message"] == kNotAsked) continue;  // said once, below
    std::fprintf(stderr, "kavlo: no thumbnail for %s: %s (%s, %d)\n",
                 ForTerminal(f["path"].get<std::string>()).c_str(),
                 ForTerminal(f["message"].get<std::string>()).c_str(),
                 f["name"].get<std::string>().c_str(), f["result"].get<int>());
  }
  if (notAsked != 0)
    std::fprintf(stderr,
                 "kavlo: the camera stopped answering: %zu more thumbnails were not asked for\n",
                 notAsked);
  const std::string summary = std::to_string(failures.size()) + " of " +
                              std::to_string(chosen.size()) +
                              " thumbnails could not be fetched; their cells show a placeholder";
  if (!failures.empty()) std::fprintf(stderr, "kavlo: %s\n", summary.c_str());

  json record = {{"result", 0},
                 {"output", options.output},
                 {"format", format == SheetFormat::kPng ? "png" : "bmp"},
                 {"cells", chosen.size()},
                 {"columns", layout.columns},
                 {"rows", layout.rows},
                 {"width", layout.width},
                 {"height", layout.height},
                 {"failures", failures}};
  if (firstFailure != 0) {
    record["result"] = firstFailure;
    record["name"] = failures.front()["name"];
    record["message"] = summary;
  }
  if (s.Json()) {
    std::printf("%s\n", DumpJson(record).c_str());
  } else {
    const auto counted = [](size_t n, const char* one, const char* many) {
      return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::printf("%s: %s in %s and %s (%d x %d pixels)\n", ForTerminal(options.output).c_str(),
                counted(chosen.size(), "thumbnail", "thumbnails").c_str(),
                counted(size_t(layout.columns), "column", "columns").c_str(),
                counted(size_t(layout.rows), "row", "rows").c_str(), int(layout.width),
                int(layout.height));
  }
  std::fflush(stdout);
  return failures.empty() ? kExitOk : kExitFailed;
}

}  // namespace

void RegisterContactSheetCommand(CommandSet& set) {
  auto options = Options<SheetOptions>();
  CLI::App* sheet = AddPlannedCommand(
      set, "contact-sheet",
      "make one picture of every picture's thumbnail, each with its file name under it",
      [options](Session& s) {
        const std::string& output = options->output;
        const SheetFormat format = SheetFormatFor(output);
        if (format == SheetFormat::kUnknown)
          return Refused(UsageError("contact-sheet -o " + output +
                                    ": the name must end in .png or .bmp (the sheet's format)"));
        std::string error;
        for (const std::string& selector : options->selectors)
          if (!CheckSheetSelector(selector, error)) return Refused(UsageError(error));
        if (!CheckOutputPath(output, options->overwrite, SpecialFiles::kRefuse, error))
          return Refused(s.LocalFailure(error));
        return CommandPlan{
            [options, format](Session& s) { return MakeContactSheet(s, *options, format); }};
      });
  sheet->add_option("PATH", options->selectors,
                    "only these: a folder (1:DCIM), a file, or a pattern ('1:DCIM/*.JPG'); "
                    "default: every picture (.JPG) on the camera");
  EmptyValueHint(sheet
                     ->add_option("-o,--output", options->output,
                                  "the sheet: a .png or .bmp file (default: contact-sheet.png)")
                     ->type_name("OUT"),
                 "give the sheet's file name, as in sheet.png");
  sheet
      ->add_option("--columns", options->columns,
                   "thumbnails per row (default: up to " + std::to_string(kDefaultMaxColumns) +
                       ", rows kept even)")
      ->check(CLI::Range(1, kMaxSheetColumns))
      ->type_name("N");
  sheet->add_flag("--overwrite", options->overwrite, "replace OUT if it exists");
  sheet->footer(
      "Example: kavlo contact-sheet -o sheet.png\n"
      "         kavlo contact-sheet --columns 4 -o trip.bmp '1:DCIM/TRIP/*.JPG'");
}

}  // namespace kavlo::cli
