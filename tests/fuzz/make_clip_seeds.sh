#!/bin/sh
# Short clips of the containers and codecs a user's file may have, as first inputs of the clip
# fuzz target: make_clip_seeds.sh FOLDER
set -e
out="$1"
mkdir -p "$out"
make() { ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=64x36:rate=10 -t 0.3 "$@"; }
make -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$out/h264.mp4"
make -c:v mpeg4 "$out/mpeg4.avi"
make -c:v libvpx -b:v 100k "$out/vp8.webm" 2>/dev/null || true
make -c:v mjpeg "$out/mjpeg.mov"
# The sizes where the picture converter once wrote past its rows: tiny and the common 240p.
for size in 2x2 30x30 426x240; do
  ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=$size:rate=10 -t 0.3 -c:v libx264 -preset ultrafast \
    -pix_fmt yuv420p "$out/h264-$size.mp4"
done
