#!/usr/bin/env bash
# Draws ui/brevaro-logo.png: a 512x512 PNG with transparent corners, a deep
# teal tile with a soft amber glow and a four-pointed amber spark (the
# "glimmer"), with a smaller spark beside it. Needs ImageMagick 6 (convert).
# The PNG is committed; run this only to change the artwork.
set -euo pipefail
out="${1:-$(cd "$(dirname "$0")/../.." && pwd)/ui/brevaro-logo.png}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Tile: diagonal teal gradient, clipped to a rounded square.
convert -size 512x512 -define gradient:direction=NorthWest gradient:'#06140f'-'#1b6152' "$tmp/grad.png"
convert -size 512x512 xc:none -fill white -draw 'roundrectangle 8,8 503,503 112,112' "$tmp/mask.png"
convert "$tmp/grad.png" "$tmp/mask.png" -alpha off -compose CopyOpacity -composite "$tmp/tile.png"

# Warm glow behind the spark.
convert -size 512x512 xc:none -fill 'rgba(240,185,79,0.55)' -draw 'circle 256,256 256,372' \
  -blur 0x48 "$tmp/glow.png"

# Sparks: four-pointed stars with curved flanks.
star() { # cx cy r inner-pull
  local cx=$1 cy=$2 r=$3 k=$4
  local t=$((cy - r)) b=$((cy + r)) l=$((cx - r)) rr=$((cx + r))
  local p=$((r * k / 100))
  echo "path 'M $cx,$t C $((cx + p)),$((cy - p)) $((cx + p)),$((cy - p)) $rr,$cy C $((cx + p)),$((cy + p)) $((cx + p)),$((cy + p)) $cx,$b C $((cx - p)),$((cy + p)) $((cx - p)),$((cy + p)) $l,$cy C $((cx - p)),$((cy - p)) $((cx - p)),$((cy - p)) $cx,$t Z'"
}
convert -size 512x512 xc:none \
  -fill '#f0b94f' -draw "$(star 248 268 172 16)" \
  -fill '#ffd277' -draw "$(star 248 268 92 14)" \
  -fill '#fff4d6' -draw "$(star 248 268 34 14)" \
  -fill '#ffd277' -draw "$(star 384 132 52 14)" \
  "$tmp/spark.png"

convert "$tmp/tile.png" "$tmp/glow.png" -compose Over -composite \
  "$tmp/mask.png" -alpha on -compose DstIn -composite \
  "$tmp/spark.png" -compose Over -composite \
  -depth 8 -strip -define png:color-type=6 "$out"
echo "wrote $out"
