#!/usr/bin/env bash
# Regenerates the JPEG fixtures of the graphics tests with cjpeg and djpeg
# (libjpeg-turbo-progs). The source picture is a 48x32 colour pattern written
# as a plain PPM; each *.ppm beside a JPEG is djpeg's decoding of it, the
# pixels the engine's decoder must reproduce.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
awk 'BEGIN {
  w = 48; h = 32; print "P3"; print w, h; print 255;
  for (y = 0; y < h; y++) for (x = 0; x < w; x++) {
    r = int(x * 255 / (w - 1)); g = int(y * 255 / (h - 1)); b = ((int(x / 8) + int(y / 8)) % 2) * 200 + 20;
    print r, g, b } }' > "$tmp/pattern.ppm"
cjpeg -quality 90 -outfile baseline.jpg "$tmp/pattern.ppm"
cjpeg -quality 90 -progressive -outfile progressive.jpg "$tmp/pattern.ppm"
cjpeg -quality 90 -grayscale -outfile gray.jpg "$tmp/pattern.ppm"
for f in baseline progressive gray; do djpeg -pnm -outfile "$f.jpg.pnm" "$f.jpg"; done
