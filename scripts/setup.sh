#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need,
# but only when some are missing. Scripts that need more name it:
# scripts/setup.sh lintian (the extra packages are installed the same way).
# python3 and sigrok-cli read back what trelk-io record writes (CSV, JSON
# Lines, value change dumps) and what the history window saves; ImageMagick's
# identify reads its PNG; xmllint checks the test reports; groff reads the
# manual pages the build makes.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-qpa-plugins fonts-ipafont-gothic libfontconfig-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  ccache
  python3 sigrok-cli libxml2-utils imagemagick groff-base
  ser2net  # the network serial server the network port tests start on 127.0.0.1
  # The line of benches: the broker's C client (built against), the broker
  # and its command-line clients, and python's paho (the tests' listener);
  # openssl makes the TLS tests' throwaway CA and broker certificate.
  libmosquitto-dev mosquitto mosquitto-clients python3-paho-mqtt openssl
  # The line page's tests: the browser and its driver.
  chromium chromium-driver python3-selenium
  # ss for the tests' listeners; ip for the package check's network
  # namespaces (doc/line.md's administrator path).
  iproute2
  # The Python module (python/) and its tests.
  pybind11-dev python3-dev python3-pytest
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
