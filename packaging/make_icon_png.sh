#!/usr/bin/env bash
# Redraws sorvane.png from the same shapes as sorvane.svg (ImageMagick has no SVG reader
# here, so the shapes are drawn at four times the size and scaled down). Needs `convert`.
set -e
S=4; A='#ff5d4a'; B='#101218'
args=(-size $((256*S))x$((256*S)) xc:none)
args+=(-fill "$B" -draw "roundrectangle $((8*S)),$((8*S)) $((248*S)),$((248*S)) $((48*S)),$((48*S))")
args+=(-fill "$A")
for y in 40 76 112 148 184; do for x in 46 196; do
  args+=(-draw "roundrectangle $((x*S)),$((y*S)) $(((x+14)*S)),$(((y+18)*S)) $((3*S)),$((3*S))")
done; done
# The film frame: an accent rounded rectangle with the background inside it.
args+=(-draw "roundrectangle $((68*S)),$((22*S)) $((188*S)),$((220*S)) $((18*S)),$((18*S))")
args+=(-fill "$B" -draw "roundrectangle $((76*S)),$((30*S)) $((180*S)),$((212*S)) $((10*S)),$((10*S))")
args+=(-fill "$A" -draw "roundrectangle $((88*S)),$((42*S)) $((168*S)),$((100*S)) $((4*S)),$((4*S))")
args+=(-fill "$B" -draw "polygon $((119*S)),$((60*S)) $((141*S)),$((71*S)) $((119*S)),$((82*S))")
args+=(-fill "rgba(255,93,74,0.75)" -draw "polygon $((88*S)),$((110*S)) $((126*S)),$((110*S)) $((116*S)),$((164*S)) $((88*S)),$((164*S))")
args+=(-draw "polygon $((134*S)),$((110*S)) $((168*S)),$((110*S)) $((168*S)),$((164*S)) $((124*S)),$((164*S))")
args+=(-fill "rgba(255,93,74,0.5)" -draw "roundrectangle $((88*S)),$((174*S)) $((168*S)),$((200*S)) $((4*S)),$((4*S))")
args+=(-resize 256x256 -strip PNG32:"$(dirname "$0")/sorvane.png")
convert "${args[@]}"
