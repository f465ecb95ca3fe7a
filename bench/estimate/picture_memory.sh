#!/usr/bin/env bash
# Peak memory and time of a picture's compress and estimate, and of a GIF whose screen is far
# larger than its one pixel converted to every picture target: one run each, with the load.
#   bench/estimate/picture_memory.sh [build-folder]   (BUILD_DIR, or build/, when not given)
# The gradient is 7,072 × 7,072 grey (50 megapixels); BENCH_SIDE sets another side. Not a test:
# run it by hand, each case under an address-space bound of BENCH_LIMIT_KB (6 GB unless set).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/bench/whole_process.sh"
# CALVORO names a program already built (another build to compare with) instead.
program=${CALVORO:-$(calvoro_program "$root" "${1:-}")}
work=$(mktemp -d "${TMPDIR:-/tmp}/calvoro-picture-memory-XXXXXX")
trap 'rm -rf "$work"' EXIT
side=${BENCH_SIDE:-7072}

python3 - "$work/gradient.png" "$side" <<'PY'
import struct, sys, zlib
path, side = sys.argv[1], int(sys.argv[2])
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
row = bytes(x * 256 // side for x in range(side))
raw = zlib.compressobj(9)
body = b"".join(raw.compress(b"\0" + row) for _ in range(side)) + raw.flush()
with open(path, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", body) + chunk(b"IEND", b""))
PY
# 22,000 × 22,000 pixels of screen around one frame of one pixel, in 35 bytes.
printf 'GIF89a\xf0\x55\xf0\x55\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x80\xff\x00\x00\x00\x00\xff\x02\x02\x44\x01\x00;' \
  > "$work/screen.gif"

measure() {  # label, then the program's arguments
  local label="$1"
  shift
  rm -rf "$work/out"
  local status=0
  ( ulimit -v "${BENCH_LIMIT_KB:-6000000}"; QT_QPA_PLATFORM=offscreen /usr/bin/time -f "%e %M" -o "$work/stats" "$program" "$@" \
      > "$work/said" 2>&1 ) || status=$?
  read -r seconds kib < <(tail -1 "$work/stats")
  local said
  said=$(grep -m1 -o 'failed: .*' "$work/said" || true)
  printf '%-28s %8.2f s %8d MiB  exit %d %s\n' "$label" "$seconds" $((kib / 1024)) "$status" "$said"
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors"
measure "compress ${side}² balanced" --compress "$work/gradient.png" balanced "$work/out"
measure "estimate ${side}²" --estimate "$work/gradient.png"
for target in png jpeg tiff gif bmp psd tga svg ico icns pdf_image heic jp2 webp; do
  measure "screen.gif -> $target" --convert "$work/screen.gif" "$target" "$work/out"
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
