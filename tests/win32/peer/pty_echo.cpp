// The peer of the Wine serial tests: opens a pseudo-terminal, writes the path of its slave side
// to the file named by the first argument, and then echoes every byte that arrives on the master
// side back to it, until killed or after the number of seconds given as the second argument.
// A Linux program, built by tools/wine-tests.sh with the host compiler.
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pty_echo PATH-FILE [SECONDS]\n");
    return 2;
  }
  const long lifetime = argc > 2 ? std::atol(argv[2]) : 600;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("pty_echo: cannot make a pseudo-terminal");
    return 1;
  }
  const char* slave = ptsname(master);
  if (slave == nullptr) return 1;
  // Holding the slave open keeps the master readable between the test's opens and closes (a
  // pty whose last slave descriptor closes reports a hang-up to its master).
  const int keep = open(slave, O_RDWR | O_NOCTTY);
  if (keep < 0) {
    std::perror("pty_echo: cannot open the slave side");
    return 1;
  }
  // The path file appears complete or not at all.
  const std::string tmp = std::string(argv[1]) + ".tmp";
  FILE* out = std::fopen(tmp.c_str(), "w");
  if (out == nullptr || std::fprintf(out, "%s\n", slave) < 0 || std::fclose(out) != 0 ||
      std::rename(tmp.c_str(), argv[1]) != 0) {
    std::perror("pty_echo: cannot write the path file");
    return 1;
  }

  const time_t end = time(nullptr) + lifetime;
  unsigned char buffer[4096];
  while (time(nullptr) < end) {
    pollfd pfd{master, POLLIN, 0};
    const int ready = poll(&pfd, 1, 200);
    if (ready <= 0) continue;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EIO)) {
      if (errno == EIO) usleep(10000);
      continue;
    }
    if (n <= 0) break;
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = write(master, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return 1;
      done += w;
    }
  }
  close(keep);
  close(master);
  return 0;
}
