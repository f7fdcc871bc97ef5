#!/bin/sh
# Draws the application icons, the tray pictures and the page's header icon (ImageMagick 6).
# Run once from the repository root; the PNGs are committed.
set -eu
convert=/usr/bin/convert
cd "$(dirname "$0")"

# The mark, drawn at 256 px: a blue rounded square with a white "Q" (a ring and a tail).
marchio() {
  "$convert" -size 256x256 xc:none \
    -fill '#1d4f91' -draw 'roundrectangle 8,8 247,247 48,48' \
    -fill none -stroke white -strokewidth 30 -draw 'circle 126,122 126,54' \
    -stroke white -strokewidth 30 -draw 'line 150,150 200,204' \
    "$@"
}

# PNG32: 8-bit RGBA; -strip and no dates keep the files identical from run to run.
salva() { "$convert" "$1" -strip -define png:exclude-chunks=date,time "PNG32:$2"; }

marchio /tmp/qoz-marchio-$$.png
for lato in 16 24 32 48 64 256; do
  "$convert" /tmp/qoz-marchio-$$.png -resize ${lato}x${lato} /tmp/qoz-$$-$lato.png
  salva /tmp/qoz-$$-$lato.png qoz-$lato.png
done
salva /tmp/qoz-$$-32.png tray.png

# The attention picture: the same mark with an orange-red dot at the top right.
"$convert" /tmp/qoz-$$-32.png -fill '#ff4d1a' -stroke white -strokewidth 1.5 \
  -draw 'circle 24.5,7.5 24.5,1.5' /tmp/qoz-$$-avviso.png
salva /tmp/qoz-$$-avviso.png tray-avviso.png

# The page's header icon, shown as a circle: the mark, smaller, on a round field of its blue.
"$convert" -size 128x128 xc:none -fill '#1d4f91' -draw 'circle 63.5,63.5 63.5,0' \
  \( /tmp/qoz-marchio-$$.png -resize 104x104 \) -geometry +12+12 -composite /tmp/qoz-$$-128.png
salva /tmp/qoz-$$-128.png ../ui/icona.png

rm -f /tmp/qoz-marchio-$$.png /tmp/qoz-$$-*.png
