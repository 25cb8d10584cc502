#!/bin/sh
# Installs the Debian packages the build needs when any is missing.
# As root it installs them; otherwise it names what is missing and stops.
set -e
PACKAGES="cmake ninja-build g++ make pkg-config googletest libgtest-dev libgmock-dev \
libbenchmark-dev libcli11-dev nlohmann-json3-dev libjpeg62-turbo-dev libpng-dev clang libclang-rt-14-dev"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages:$missing" >&2
  echo "install them with: sudo apt-get install$missing" >&2
  exit 1
fi
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq $missing
