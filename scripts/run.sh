#!/bin/bash
# Installs what is missing, builds and starts Vellum.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
exec "$root/build/app/Vellum"
