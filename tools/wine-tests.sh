#!/bin/bash
# Builds the Windows control for both architectures and tests it under Wine:
#   1. each Kavlo.ocx exports exactly its four entry points and needs no toolchain DLL;
#   2. the Windows test program (tests/win32) runs against a pseudo-terminal that Wine maps to
#      COM1, with an echo peer on the master side (64-bit, and 32-bit when wine32 is installed);
#   3. the module loaded as a host loads it: class factory, IDispatch, unload rule, resources;
#   4. regsvr32 registers the module (class, ProgID, type library, category) and unregisters it,
#      leaving only the category membership.
# Uses a fresh headless Wine prefix in a temporary directory, removed at the end; every Wine call
# runs under a timeout, so the script cannot hang. Installs missing Debian packages when root.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-8}
WINE_TIMEOUT=${WINE_TIMEOUT:-180}
# Warnings are errors when CI asks (KAVLO_WERROR=ON), as for the rest of the build.
KAVLO_WERROR=${KAVLO_WERROR:-OFF}
WERROR_FLAG=""
[ "$KAVLO_WERROR" = ON ] && WERROR_FLAG=-Werror
GENERATOR=$(command -v ninja >/dev/null 2>&1 && echo "-G Ninja" || true)
CONTROL_CLSID='{8F7B7699-FEA0-11D0-B136-0060976B8BBB}'
PAGE_CLSID='{8F7B769A-FEA0-11D0-B136-0060976B8BBB}'
CONTROL_PROGID='QVR.Device.Ostrel.SerialCtrl.1'
LIBID='{8F7B7696-FEA0-11D0-B136-0060976B8BBB}'
CATID='{36531627-CEBD-11D0-BB28-444553540000}'
START=$(date +%s)

step() { printf '\n== %s (%ss)\n' "$1" $(( $(date +%s) - START )); }
fail() { echo "wine-tests: $*" >&2; exit 1; }

# --- packages -------------------------------------------------------------------------------
PACKAGES="g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64 wine64-tools libwine-dev cmake g++"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  [ "$(id -u)" -eq 0 ] || fail "missing packages:$missing (install them with apt-get)"
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq $missing
fi
# 32-bit Wine runs the 32-bit module; it needs the i386 architecture. Installed when root; a
# machine that cannot have it still tests the 64-bit module.
if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed" &&
   [ "$(id -u)" -eq 0 ]; then
  echo "installing wine32 (i386)"
  export DEBIAN_FRONTEND=noninteractive
  { dpkg --add-architecture i386 && apt-get update -qq && apt-get install -y -qq wine32; } ||
    echo "wine32 could not be installed: the 32-bit module is built but not run"
fi
HAVE_WINE32=no
if dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
  HAVE_WINE32=yes
fi

# --- build ----------------------------------------------------------------------------------
step "building build-win64 and build-win32"
for arch in win64 win32; do
  toolchain=cmake/mingw-w64-x86_64.cmake
  [ "$arch" = win32 ] && toolchain=cmake/mingw-w64-i686.cmake
  cmake -S . -B "build-$arch" $GENERATOR -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKAVLO_WERROR="$KAVLO_WERROR" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "build-$arch" -j "$JOBS"
done

# --- exports --------------------------------------------------------------------------------
step "module exports"
EXPECTED_EXPORTS="DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer"
MODULES=0
for arch in win64 win32; do
  module="build-$arch/Kavlo.ocx"
  if [ ! -f "$module" ]; then
    echo "$module: not built (the module entry points are not in the tree yet)"
    continue
  fi
  MODULES=$((MODULES + 1))
  dump=$(x86_64-w64-mingw32-objdump -p "$module")
  # The export name table lists "[ordinal] name" rows after "[Ordinal/Name Pointer] Table".
  exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*\([^[:space:]]*\).*/\1/p' | sort | tr '\n' ' ')
  [ "${exports% }" = "$EXPECTED_EXPORTS" ] || fail "$module exports '${exports% }', expected '$EXPECTED_EXPORTS'"
  toolchain_dlls=$(printf '%s\n' "$dump" | grep -i -E 'DLL Name: (libstdc|libgcc|libwinpthread)' || true)
  [ -z "$toolchain_dlls" ] || fail "$module needs a toolchain DLL: $toolchain_dlls"
  echo "$module: exports $EXPECTED_EXPORTS; $(stat -c %s "$module") bytes"
done

# --- Wine prefix and the pty peer -----------------------------------------------------------
WORK=$(mktemp -d /tmp/kavlo-wine.XXXXXX)
PEER_PID=""
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  for pid in $PEER_PID; do kill "$pid" 2>/dev/null || true; done
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT
w() { timeout "$WINE_TIMEOUT" "$@"; }

step "fresh Wine prefix"
w wineboot -i >/dev/null 2>&1 || fail "wineboot -i failed or timed out"

step "pty echo peer on COM1"
c++ -std=c++20 -O2 -Wall -Wextra $WERROR_FLAG -o "$WORK/pty_echo" tests/win32/peer/pty_echo.cpp
"$WORK/pty_echo" "$WORK/pty.path" 900 &
PEER_PID=$!
for _ in $(seq 50); do [ -f "$WORK/pty.path" ] && break; sleep 0.1; done
[ -f "$WORK/pty.path" ] || fail "the pty peer did not start"
PTY=$(cat "$WORK/pty.path")
# Wine makes its COM devices from this key when it starts; a hand-made dosdevices link would be
# replaced, so restart the server after setting it.
w wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$PTY" /f >/dev/null 2>&1 ||
  fail "cannot map COM1 to $PTY"
w wineserver -k >/dev/null 2>&1 || true
# The next Wine call starts the server and its services again; a silent one, so that the server
# (which keeps the stderr of the call that started it) stays silent too.
w wine cmd /c exit >/dev/null 2>&1 || fail "Wine does not start again"
echo "COM1 -> $PTY"

# --- the test program -----------------------------------------------------------------------
ARCHES="win64"
if [ "$HAVE_WINE32" = yes ]; then
  ARCHES="win64 win32"
else
  echo "wine32 is not installed: the 32-bit program is built but not run"
fi
for arch in $ARCHES; do
  step "tests/win32 ($arch)"
  w wine "build-$arch/kavlo_win32_tests.exe" || fail "kavlo_win32_tests.exe ($arch) failed"
  if [ -f "build-$arch/kavlo_win32_module_test.exe" ]; then
    step "the module through its factory ($arch)"
    w wine "build-$arch/kavlo_win32_module_test.exe" || fail "kavlo_win32_module_test.exe ($arch) failed"
  fi
done

# --- registration ---------------------------------------------------------------------------
for arch in $ARCHES; do
  module="$ROOT/build-$arch/Kavlo.ocx"
  [ -f "$module" ] || continue
  # 32-bit classes live in the 32-bit view of the registry.
  view=/reg:64
  [ "$arch" = win32 ] && view=/reg:32
  step "regsvr32 ($arch)"
  has() { w wine reg query "HKCR\\$1" $view >/dev/null 2>&1; }
  # Twice: a second registration must succeed over the first.
  w wine regsvr32 /s "$module" || fail "regsvr32 $module failed"
  w wine regsvr32 /s "$module" || fail "a second regsvr32 $module failed"
  w wine reg query "HKCR\\CLSID\\$CONTROL_CLSID\\InprocServer32" $view
  for key in "CLSID\\$CONTROL_CLSID" "CLSID\\$PAGE_CLSID" "$CONTROL_PROGID" \
             "TypeLib\\$LIBID\\1.0" "CLSID\\$CONTROL_CLSID\\Implemented Categories\\$CATID"; do
    has "$key" || fail "after regsvr32 the key HKCR\\$key is missing ($arch)"
  done
  w wine regsvr32 /s /u "$module" || fail "regsvr32 /u $module failed"
  for key in "CLSID\\$CONTROL_CLSID\\InprocServer32" "CLSID\\$PAGE_CLSID" "$CONTROL_PROGID" \
             "TypeLib\\$LIBID\\1.0"; do
    if has "$key"; then fail "after regsvr32 /u the key HKCR\\$key is still there ($arch)"; fi
  done
  has "CLSID\\$CONTROL_CLSID\\Implemented Categories\\$CATID" ||
    fail "regsvr32 /u removed the category membership ($arch)"
  echo "registered and unregistered $module"
done

# --- the registered control as scripts and hosts create it ---------------------------------
# With `kavlo emulate` (the command-line program's emulated camera on a pty) two cameras serve
# tests/win32/client/camera_state.json: COM1 without line pacing, COM2 at the line's real rate.
# Without it, Connect must find none. Each architecture registers its module, runs members.vbs
# with its own cscript (a plain "wine cscript" may start the other one, which looks in the other
# registry view), then the C++ host: the whole session against COM1 (found by the port search),
# and again against COM2 with the small file, so that one download runs with real line timing.
CONTROL_START=$(date +%s)
KAVLO_CLI=${KAVLO_CLI:-build/tools/kavlo/kavlo}
[ -n "$PEER_PID" ] && kill "$PEER_PID" 2>/dev/null || true
PEER_PID=""
CAMERA_MODE=no-camera
if [ -x "$KAVLO_CLI" ] && "$KAVLO_CLI" --help 2>/dev/null | grep -qw emulate; then
  CAMERA_MODE=camera
  step "emulated cameras on COM1 (no pacing) and COM2 (paced)"
  mkdir -p "$WORK/camera"
  cp tests/win32/client/camera_state.json "$WORK/camera/"
  # Random content: a byte out of place or a chunk twice cannot go unseen.
  head -c 60000 /dev/urandom >"$WORK/camera/PICTURE.JPG"
  head -c 3000 /dev/urandom >"$WORK/camera/SMALL.JPG"
  start_camera() {  # COM number, then kavlo emulate's options
    local n=$1
    shift
    "$KAVLO_CLI" emulate --state "$WORK/camera/camera_state.json" "$@" \
      >"$WORK/emulate$n.out" 2>"$WORK/emulate$n.err" &
    PEER_PID="$PEER_PID $!"
    for _ in $(seq 50); do [ -s "$WORK/emulate$n.out" ] && break; sleep 0.1; done
    local pty
    pty=$(head -n 1 "$WORK/emulate$n.out")
    [ -n "$pty" ] || fail "kavlo emulate printed no device path: $(cat "$WORK/emulate$n.err")"
    w wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$pty" /f >/dev/null 2>&1 ||
      fail "cannot map COM$n to $pty"
    echo "COM$n -> $pty (kavlo emulate $*)"
  }
  start_camera 1 --no-pacing
  start_camera 2
else
  echo "kavlo emulate is not built: testing the no-camera path of Connect"
  # COM1 leads nowhere.
  w wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d /dev/null/none /f >/dev/null 2>&1 ||
    fail "cannot map COM1"
fi
w wineserver -k >/dev/null 2>&1 || true
w wine cmd /c exit >/dev/null 2>&1 || fail "Wine does not start again"

# The client's arguments for one of the camera's files: COM port (0: search), path, size, SHA-256.
client_args() {
  local file="$WORK/camera/$2"
  echo "camera $1 1:DCIM/$2 $(stat -c %s "$file") $(sha256sum "$file" | cut -d' ' -f1)"
}

for arch in $ARCHES; do
  module="$ROOT/build-$arch/Kavlo.ocx"
  client="build-$arch/kavlo_win32_client.exe"
  [ -f "$module" ] && [ -f "$client" ] || continue
  step "the control by its ProgID ($arch)"
  view=/reg:64
  cscript='C:\windows\system32\cscript.exe'
  wine_binary=/usr/lib/wine/wine64
  if [ "$arch" = win32 ]; then
    view=/reg:32
    cscript='C:\windows\syswow64\cscript.exe'
    wine_binary=wine
  fi
  w wine regsvr32 /s "$module" || fail "regsvr32 $module failed"
  value() { w wine reg query "HKCR\\$1" /v "$2" $view 2>/dev/null | tr -d '\r' |
            awk -v n="$2" '$1 == n { $1 = ""; $2 = ""; sub(/^  */, ""); print }'; }
  default() { w wine reg query "HKCR\\$1" /ve $view 2>/dev/null | tr -d '\r' |
              awk '/REG_SZ/ { sub(/.*REG_SZ[ \t]*/, ""); print }'; }
  expect_value() {
    [ "$2" = "$3" ] || fail "registry $1: got '$2', expected '$3' ($arch)"
    echo "registry $1 = $2"
  }
  key="CLSID\\$CONTROL_CLSID"
  expect_value "$key" "$(default "$key")" "QVR Device Ostrel Serial Control"
  expect_value "$key\\ProgID" "$(default "$key\\ProgID")" "$CONTROL_PROGID"
  expect_value "$CONTROL_PROGID\\CLSID" "$(default "$CONTROL_PROGID\\CLSID")" "$CONTROL_CLSID"
  expect_value "$key\\InprocServer32 ThreadingModel" "$(value "$key\\InprocServer32" ThreadingModel)" \
    "Apartment"
  expect_value "$key\\MiscStatus\\1" "$(default "$key\\MiscStatus\\1")" "132497"
  expect_value "$key\\TypeLib" "$(default "$key\\TypeLib")" "$LIBID"
  w wine reg query "HKCR\\$key\\Implemented Categories\\$CATID" $view >/dev/null 2>&1 ||
    fail "the category membership is missing ($arch)"

  vbs_out=$(w "$wine_binary" "$cscript" //nologo \
    "$(w wine winepath -w "$ROOT/tests/win32/members.vbs" 2>/dev/null)" $CAMERA_MODE 2>/dev/null |
    tr -d '\r') || fail "members.vbs ($arch) exited non-zero: $vbs_out"
  echo "$vbs_out"
  # A script that stopped on an uncaught error exits 0 under Wine: its last line must be there.
  printf '%s\n' "$vbs_out" | grep -q '^members.vbs: all checks passed$' ||
    fail "members.vbs ($arch) did not finish"

  if [ "$CAMERA_MODE" = camera ]; then
    t0=$(date +%s%N)
    w wine "$client" $(client_args 0 PICTURE.JPG) 2>/dev/null ||
      fail "the client ($arch, COM1 without pacing) failed"
    t1=$(date +%s%N)
    w wine "$client" $(client_args 2 SMALL.JPG) 2>/dev/null ||
      fail "the client ($arch, COM2 paced) failed"
    t2=$(date +%s%N)
    echo "client ($arch): $(( (t1 - t0) / 1000000 )) ms without pacing," \
      "$(( (t2 - t1) / 1000000 )) ms paced"
  else
    w wine "$client" no-camera 2>/dev/null || fail "the client ($arch) failed"
  fi

  w wine regsvr32 /s /u "$module" || fail "regsvr32 /u $module failed"
  w wine "$client" unregistered 2>/dev/null ||
    fail "the control could still be created after regsvr32 /u ($arch)"
done
for pid in $PEER_PID; do kill -INT "$pid" 2>/dev/null || true; done
PEER_PID=""
echo "the control by its ProgID: $(( $(date +%s) - CONTROL_START )) s"

step "done"
echo "wine tests passed in $(( $(date +%s) - START )) s ($MODULES module(s) checked)"
