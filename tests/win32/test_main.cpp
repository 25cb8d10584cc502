// Runs the registered tests: all of them, or those whose names are given as arguments.
#include <cstring>
#include <vector>

#include "check.h"
#include "kavlo/platform.h"

namespace kavlo::wintest {
namespace {

struct Test {
  const char* name;
  TestFunction function;
};

// The vector is a function-local static, built on the first call, so an AddTest that runs during
// another file's static initialisation finds it constructed whatever the order of initialisation.
std::vector<Test>& Tests() {
  static std::vector<Test> tests;
  return tests;
}

// Zeroed by main before each test and raised by ReportFailure, so a test with three failed checks
// still counts as one failed test.
int failuresInTest = 0;

}  // namespace

bool AddTest(const char* name, TestFunction function) {
  Tests().push_back({name, function});
  return true;
}

void ReportFailure(const char* file, int line, const std::string& what) {
  ++failuresInTest;
  std::printf("  %s:%d: check failed: %s\n", file, line, what.c_str());
  std::fflush(stdout);
}

// Wine's ntdll exports wine_get_version and the one in Windows does not, so finding the symbol
// tells them apart.
bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void NoteSkipped(const char* what) {
  std::printf("  not checked here: %s\n", what);
  std::fflush(stdout);
}

}  // namespace kavlo::wintest

int main(int argc, char** argv) {
  using namespace kavlo::wintest;
  int failedTests = 0;
  int ran = 0;
  for (const Test& test : Tests()) {
    bool selected = argc < 2;
    for (int i = 1; i < argc; ++i) selected = selected || std::strcmp(argv[i], test.name) == 0;
    if (!selected) continue;
    ++ran;
    failuresInTest = 0;
    std::printf("[ RUN  ] %s\n", test.name);
    std::fflush(stdout);
    test.function();
    std::printf("[ %s ] %s\n", failuresInTest == 0 ? " OK " : "FAIL", test.name);
    std::fflush(stdout);
    if (failuresInTest != 0) ++failedTests;
  }
  std::printf("%d of %d tests failed\n", failedTests, ran);
  // A run that selected nothing also returns 1, so a mistyped test name cannot pass as "0 of 0
  // tests failed".
  return failedTests == 0 && ran > 0 ? 0 : 1;
}
