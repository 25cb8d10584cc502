#!/bin/bash
# The package as its users get it, from a fresh build of this tree in a temporary folder:
#  1. a build without the tests (CMake never looks for GoogleTest) is packed as .deb files and
#     installed with `cmake --install` into a prefix; the .deb files must hold the library with
#     its SONAME link, the headers, kavlo.pc, the CMake package, kavlo, its man page and its
#     completion;
#  2. examples/ (a copy, outside this tree) is built against that prefix alone, once with
#     pkg-config and once with find_package(Kavlo), and again against the unpacked .deb files;
#     each program downloads a file from `kavlo emulate` (the installed one), byte for byte the
#     file the installed kavlo downloads, and none was compiled or linked with a folder of this
#     tree;
#  3. this tree as a subproject of examples/ (add_subdirectory) with the program but without the
#     emulator: no tests or benchmarks are built, the example links Kavlo::kavlo, and the
#     program says that it has no emulator.
# Exits 1 at the first failure. JOBS sets the build's parallel jobs; WERROR=ON makes compiler
# warnings errors. Called by .ci/run.
set -euo pipefail
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
WERROR=${WERROR:-OFF}
GENERATOR=()
command -v ninja >/dev/null 2>&1 && GENERATOR=(-G Ninja)

WORK=$(mktemp -d /tmp/kavlo-check-install-XXXXXX)
EMULATOR_PID=
cleanup() {
  [ -n "$EMULATOR_PID" ] && kill "$EMULATOR_PID" 2>/dev/null && wait "$EMULATOR_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

step() { printf '\n== check-install: %s\n' "$*"; }
fail() {
  echo "check-install: FAILED: $*" >&2
  exit 1
}

step "a fresh build without tests, packed as .deb"
make -s -C "$SOURCE" deb DEB_BUILD="$WORK/build" WERROR="$WERROR" JOBS="$JOBS" >"$WORK/deb.log" 2>&1 ||
  { tail -n 60 "$WORK/deb.log"; fail "the build or CPack failed"; }
grep -E "warning|CPack: - package" "$WORK/deb.log" || true
if grep -q '^GTest_DIR' "$WORK/build/CMakeCache.txt"; then
  fail "a build without tests looked for GoogleTest"
fi
shopt -s nullglob
debs=("$WORK"/build/packages/*.deb)
[ ${#debs[@]} -gt 0 ] || fail "CPack made no .deb"
contents=$(for deb in "${debs[@]}"; do dpkg-deb -c "$deb"; done)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
for entry in "usr/lib/$multiarch/libkavlo.so.1.[0-9]*.[0-9]*" \
  "usr/lib/$multiarch/libkavlo.so.1 -> libkavlo.so.1.[0-9]" \
  "usr/lib/$multiarch/libkavlo.so -> libkavlo.so.1$" \
  "usr/include/kavlo/kavlo_ctrl.h" "usr/include/kavlo/ports.h" \
  "usr/lib/$multiarch/pkgconfig/kavlo.pc" \
  "usr/lib/$multiarch/cmake/Kavlo/KavloConfig.cmake" \
  "usr/lib/$multiarch/cmake/Kavlo/KavloConfigVersion.cmake" \
  "usr/lib/$multiarch/cmake/Kavlo/KavloTargets.cmake" \
  "usr/bin/kavlo" "usr/share/man/man1/kavlo.1.gz" \
  "usr/share/bash-completion/completions/kavlo"; do
  grep -q "\./$entry" <<<"$contents" || fail "no .deb holds $entry"
done
for deb in "${debs[@]}"; do
  for field in Package Version Architecture Maintainer Description Section; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "$(basename "$deb") has no $field field"
  done
  echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
  dpkg-deb -x "$deb" "$WORK/debroot"
done
soname=$(readelf -d "$WORK/debroot/usr/lib/$multiarch/libkavlo.so.1" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = libkavlo.so.1 ] || fail "the library's SONAME is '$soname', not libkavlo.so.1"

step "cmake --install into a prefix"
PREFIX=$WORK/prefix
cmake --install "$WORK/build" --prefix "$PREFIX" >"$WORK/install.log"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$WORK/build/CMakeCache.txt")
(cd "$PREFIX" && find . -type f -o -type l | sort)
grep -qx "prefix=$PREFIX" "$PREFIX/$libdir/pkgconfig/kavlo.pc" ||
  fail "kavlo.pc does not name the prefix it was installed into"
zcat "$PREFIX/share/man/man1/kavlo.1.gz" | grep -q '^\.TH "kavlo" "1"' ||
  fail "the installed man page is not kavlo(1)"
bash "$SOURCE/tests/shell/completion_test.sh" "$PREFIX/share/bash-completion/completions/kavlo"

step "kavlo emulate from the prefix"
"$PREFIX/bin/kavlo" emulate --no-pacing >"$WORK/emulate.out" 2>"$WORK/emulate.err" &
EMULATOR_PID=$!
for _ in $(seq 100); do [ -s "$WORK/emulate.out" ] && break; sleep 0.1; done
PTY=$(head -n 1 "$WORK/emulate.out")
[ -n "$PTY" ] || fail "kavlo emulate printed no device: $(cat "$WORK/emulate.err")"
echo "emulated camera on $PTY"
FILE=1:DCIM/PIC00001.JPG
timeout 60 "$PREFIX/bin/kavlo" --quiet --port "$PTY" get "$FILE" -o "$WORK/expected.jpg" >/dev/null ||
  fail "the installed kavlo cannot download $FILE"

# run_example NAME PROGRAM [ENVIRONMENT...]: the example downloads FILE, as kavlo did.
run_example() {
  local name=$1 program=$2
  shift 2
  mkdir -p "$WORK/run-$name"
  (cd "$WORK/run-$name" && env "$@" timeout 60 "$program" "$PTY" "$FILE" got.jpg >out.log 2>&1) ||
    { cat "$WORK/run-$name/out.log"; fail "the $name example failed"; }
  cmp -s "$WORK/expected.jpg" "$WORK/run-$name/got.jpg" ||
    fail "the $name example's download differs from kavlo's"
  echo "$name: $(tail -n 1 "$WORK/run-$name/out.log"), identical to kavlo's download"
}
# no_source_paths NAME FILE...: nothing in FILE names a folder of this tree.
no_source_paths() {
  local name=$1
  shift
  if grep -lF "$SOURCE/" "$@"; then fail "the $name build used folders of the source tree"; fi
}

cp -r "$SOURCE/examples" "$WORK/examples"
rm -f "$WORK/examples/kavlo_download_one"

step "examples/ with pkg-config against the prefix"
make -s -C "$WORK/examples" PKG_CONFIG_PATH="$PREFIX/$libdir/pkgconfig" \
  CXXFLAGS="-O2 -Wall -Wextra -Werror" 2>&1 | tee "$WORK/pkg-config.log"
PKG_CONFIG_PATH="$PREFIX/$libdir/pkgconfig" pkg-config --cflags --libs kavlo >"$WORK/pkg-flags"
echo "pkg-config flags: $(cat "$WORK/pkg-flags")"
no_source_paths pkg-config "$WORK/pkg-flags"
mv "$WORK/examples/kavlo_download_one" "$WORK/download-pkg-config"
LD_LIBRARY_PATH="$PREFIX/$libdir" ldd "$WORK/download-pkg-config" |
  grep -q "libkavlo.so.1 => $PREFIX/" || fail "the pkg-config example does not use the prefix's libkavlo.so.1"
run_example pkg-config "$WORK/download-pkg-config" LD_LIBRARY_PATH="$PREFIX/$libdir"

step "examples/ with find_package(Kavlo) against the prefix"
cmake -S "$WORK/examples" -B "$WORK/build-find-package" "${GENERATOR[@]}" \
  -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$WORK/build-find-package" >"$WORK/find-package.log" ||
  { cat "$WORK/find-package.log"; fail "the find_package build failed"; }
no_source_paths find_package "$WORK/build-find-package/compile_commands.json" \
  "$WORK/build-find-package/CMakeCache.txt"
ldd "$WORK/build-find-package/kavlo_download_one" | grep -q "libkavlo.so.1 => $PREFIX/" ||
  fail "the find_package example does not use the prefix's libkavlo.so.1"
run_example find_package "$WORK/build-find-package/kavlo_download_one"

step "examples/ against the unpacked .deb files (find_package and pkg-config)"
DEBROOT=$WORK/debroot
cmake -S "$WORK/examples" -B "$WORK/build-deb-example" "${GENERATOR[@]}" \
  -DCMAKE_PREFIX_PATH="$DEBROOT/usr" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$WORK/build-deb-example" >"$WORK/deb-example.log" ||
  { cat "$WORK/deb-example.log"; fail "the find_package build against the .deb files failed"; }
run_example deb-find_package "$WORK/build-deb-example/kavlo_download_one"
make -s -C "$WORK/examples" PKG_CONFIG_SYSROOT_DIR="$DEBROOT" \
  PKG_CONFIG_PATH="$DEBROOT/usr/lib/$multiarch/pkgconfig" CXXFLAGS="-O2 -Wall -Wextra -Werror"
run_example deb-pkg-config "$WORK/examples/kavlo_download_one" \
  LD_LIBRARY_PATH="$DEBROOT/usr/lib/$multiarch"

step "this tree as a subproject, with the program and without the emulator"
cmake -S "$WORK/examples" -B "$WORK/build-subproject" "${GENERATOR[@]}" \
  -DKAVLO_SOURCE_DIR="$SOURCE" -DKAVLO_TOOLS=ON -DKAVLO_EMULATOR=OFF \
  -DKAVLO_WERROR="$WERROR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$WORK/build-subproject" -j "$JOBS" >"$WORK/subproject.log" ||
  { tail -n 40 "$WORK/subproject.log"; fail "the subproject build failed"; }
for absent in kavlo_tests bench_ kavlo_public_headers_check; do
  if grep -q "$absent" "$WORK/build-subproject/build.ninja" "$WORK/build-subproject/Makefile" \
    2>/dev/null; then
    fail "the subproject build has $absent, which was not asked for"
  fi
done
run_example subproject "$WORK/build-subproject/kavlo_download_one"
SUB_KAVLO=$WORK/build-subproject/kavlo/tools/kavlo/kavlo
"$SUB_KAVLO" --help >/dev/null || fail "kavlo --help fails without the emulator"
set +e
"$SUB_KAVLO" emulate >"$WORK/noemu.out" 2>"$WORK/noemu.err"
status=$?
"$SUB_KAVLO" --emulated --json status >"$WORK/noemu.json" 2>/dev/null
json_status=$?
set -e
[ $status -eq 1 ] && grep -q "built without the emulated camera" "$WORK/noemu.err" ||
  fail "kavlo emulate without the emulator: status $status, $(cat "$WORK/noemu.err")"
[ $json_status -eq 1 ] && grep -q '"result":-1' "$WORK/noemu.json" ||
  fail "kavlo --emulated without the emulator: status $json_status, $(cat "$WORK/noemu.json")"
echo "without the emulator: $(cat "$WORK/noemu.err")"
"$SUB_KAVLO" --port "$PTY" --quiet get "$FILE" -o "$WORK/subproject-kavlo.jpg" >/dev/null ||
  fail "the program built without the emulator cannot download from a camera"
cmp -s "$WORK/expected.jpg" "$WORK/subproject-kavlo.jpg" || fail "its download differs"

step "passed"
