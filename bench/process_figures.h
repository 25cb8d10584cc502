// What a process holds, read from /proc: its open file descriptors and its resident memory.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace kavlo::bench {

struct ProcessFigures {
  int fds = -1;         // open file descriptors; -1 when the process cannot be read
  uint64_t rssKb = 0;   // VmRSS
  uint64_t peakKb = 0;  // VmHWM, the most it was resident
};

// The figures of process `pid` ("self" for this one).
inline ProcessFigures ReadProcessFigures(const std::string& pid = "self") {
  ProcessFigures figures;
  if (DIR* dir = opendir(("/proc/" + pid + "/fd").c_str())) {
    figures.fds = 0;
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++figures.fds;
    closedir(dir);
    --figures.fds;  // the descriptor opendir itself held while reading (only for "self")
    if (pid != "self") ++figures.fds;
  }
  if (FILE* status = std::fopen(("/proc/" + pid + "/status").c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      unsigned long long kb = 0;
      if (std::sscanf(line, "VmRSS: %llu kB", &kb) == 1) figures.rssKb = kb;
      if (std::sscanf(line, "VmHWM: %llu kB", &kb) == 1) figures.peakKb = kb;
    }
    std::fclose(status);
  }
  return figures;
}

}  // namespace kavlo::bench
