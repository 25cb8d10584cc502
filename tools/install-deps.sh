#!/bin/sh
# Installs the Debian packages that a make target needs, and only those, when any is missing.
# As root it installs them; otherwise it names them with the apt-get line to run, and stops.
#   tools/install-deps.sh TARGET...
# Targets: demo (the library and the command-line program), test (demo, the tests and the man
# page), bench, fuzz, windows (the mingw-w64 cross-build), package (the .deb and the install
# check).
set -e

BUILD_PACKAGES="cmake ninja-build g++ make"
# The command-line program: arguments, JSON output, JPEG, PNG (the contact sheet).
TOOLS_PACKAGES="libcli11-dev nlohmann-json3-dev libjpeg62-turbo-dev libpng-dev"
TEST_PACKAGES="googletest libgtest-dev libgmock-dev"
MANPAGE_PACKAGES="lowdown"

packages_for() {
  case $1 in
    demo | bench) echo "$BUILD_PACKAGES $TOOLS_PACKAGES" ;;
    test) echo "$BUILD_PACKAGES $TOOLS_PACKAGES $TEST_PACKAGES $MANPAGE_PACKAGES" ;;
    # libFuzzer's runtime comes with clang's compiler-rt; the fuzz build has no program or tests.
    fuzz) echo "cmake ninja-build make clang libclang-rt-14-dev" ;;
    # widl (wine64-tools) compiles the type library, with the IDL files of libwine-dev.
    windows) echo "cmake ninja-build make g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64-tools libwine-dev" ;;
    # CPack's .deb: dependencies from dpkg-shlibdeps (dpkg-dev), which looks at files with file;
    # the install check builds the examples with pkg-config.
    package) echo "$BUILD_PACKAGES $TOOLS_PACKAGES $MANPAGE_PACKAGES dpkg-dev file pkg-config" ;;
    *)
      echo "install-deps.sh: unknown target '$1' (demo, test, bench, fuzz, windows, package)" >&2
      exit 2
      ;;
  esac
}

[ $# -gt 0 ] || set -- test
wanted=""
for target in "$@"; do
  wanted="$wanted $(packages_for "$target")"
done

missing=""
for p in $wanted; do
  case " $missing " in *" $p "*) continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages for $*:$missing" >&2
  echo "install them with: sudo apt-get install$missing" >&2
  exit 1
fi
echo "installing for $*:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq $missing
