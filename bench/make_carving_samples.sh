#!/usr/bin/env bash
# A second set of carving samples from real files of this machine: documents and pictures that
# Debian packages ship (/usr/share/doc, /usr/share), and files made with the real tools that
# are installed (gzip, tar, zip, 7z, gcab, ImageMagick, lame, ffmpeg, LibreOffice). Writes the
# files and a manifest ("type TAB name TAB size TAB sha256 TAB source", the layout of the shared
# samples' manifest) into OUT_DIR, for tests/fixtures/make_carving_image.sh and
# bench/carving_bench.sh --samples. A tool that is missing only leaves its types out; the
# manifest says which were made. The selection is fixed (sorted paths, sizes within bounds), so
# the set is the same on the same machine.
#
#   bench/make_carving_samples.sh OUT_DIR
set -uo pipefail
out=${1:?usage: make_carving_samples.sh OUT_DIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
manifest="$out/manifest.tsv.part"
printf 'type\tname\tsize\tsha256\tsource\n' > "$manifest"
have() { command -v "$1" >/dev/null 2>&1; }

# add TYPE FILE SOURCE: copies FILE into the set under a name of its own.
n=0
add() {
    local type=$1 file=$2 source=$3 base name
    [ -s "$file" ] || return 0
    n=$((n + 1))
    base=$(basename "$file")
    name=$(printf '%03d-%s' "$n" "$base" | tr -c 'A-Za-z0-9._\n-' '_')
    cp "$file" "$out/$name"
    printf '%s\t%s\t%s\t%s\t%s\n' "$type" "$name" "$(stat -c %s "$out/$name")" \
        "$(sha256sum "$out/$name" | cut -d' ' -f1)" "$source" >> "$manifest"
}

# pick COUNT MIN MAX PATTERN ROOT...: COUNT files named PATTERN of MIN..MAX bytes, spread over
# the sorted list of candidates.
pick() {
    local count=$1 min=$2 max=$3 pattern=$4; shift 4
    find "$@" -type f -iname "$pattern" -size +"$min"c -size -"$max"c 2>/dev/null | LC_ALL=C sort > "$work/candidates"
    local total
    total=$(wc -l < "$work/candidates")
    [ "$total" -gt 0 ] || return 0
    awk -v c="$count" -v t="$total" 'BEGIN { s = t / c; if (s < 1) s = 1 } { if (NR == int(k * s) + 1 && k < c) { print; k++ } }' "$work/candidates"
}

# ---- Real files as the packages ship them ----
for f in $(pick 6 4000 300000 '*.html' /usr/share/doc); do add HTM "$f" "$f"; done
for f in $(pick 4 2000 3000000 '*.pdf' /usr/share/doc /usr/share); do add PDF "$f" "$f"; done
for f in $(pick 5 3000 400000 '*.png' /usr/share); do add PNG "$f" "$f"; done
for f in $(pick 4 2000 400000 '*.gif' /usr/share); do add GIF "$f" "$f"; done
for f in $(pick 4 2000 2000000 '*.jpg' /usr/share); do add JPG "$f" "$f"; done
for f in $(pick 3 4000 200000 'changelog.Debian.gz' /usr/share/doc); do add GZ "$f" "$f"; done

# ---- Archives made with the real tools ----
docs=$(find /usr/share/doc -mindepth 1 -maxdepth 1 -type d | LC_ALL=C sort | awk 'NR % 97 == 5' | head -3)
texts=$(pick 3 20000 400000 '*' /usr/share/common-licenses)
i=0
for f in $texts; do
    i=$((i + 1))
    gzip -9 -c "$f" > "$work/text$i.gz" && add GZ "$work/text$i.gz" "gzip -9 $f"
done
i=0
for d in $docs; do
    i=$((i + 1))
    (cd "$(dirname "$d")" && tar --format=gnu -cf "$work/docs$i.tar" "$(basename "$d")") && add TAR "$work/docs$i.tar" "tar --format=gnu $d"
    (cd "$(dirname "$d")" && tar --format=ustar -cf "$work/docs$i-ustar.tar" "$(basename "$d")") && add TAR "$work/docs$i-ustar.tar" "tar --format=ustar $d"
    if have zip; then
        (cd "$(dirname "$d")" && zip -q -r -X "$work/docs$i.zip" "$(basename "$d")") && add ZIP "$work/docs$i.zip" "zip -r $d"
        (cd "$(dirname "$d")" && zip -q -r -X -0 "$work/docs$i-stored.zip" "$(basename "$d")") && add ZIP "$work/docs$i-stored.zip" "zip -0 -r $d"
        # Written to a pipe, zip cannot seek back: every entry gets a data descriptor.
        (cd "$(dirname "$d")" && find "$(basename "$d")" -type f | LC_ALL=C sort | zip -q -X - -@ | cat > "$work/docs$i-stream.zip")
        add ZIP "$work/docs$i-stream.zip" "zip - (streamed, data descriptors) $d"
    fi
    if have 7z; then
        (cd "$(dirname "$d")" && 7z a -bd -bso0 "$work/docs$i.7z" "$(basename "$d")" > /dev/null) && add 7Z "$work/docs$i.7z" "7z a $d"
    fi
    if have gcab; then
        (cd "$d" && find . -maxdepth 1 -type f | LC_ALL=C sort | xargs gcab -c -z "$work/docs$i.cab") && add CAB "$work/docs$i.cab" "gcab -c -z $d"
    fi
done

# ---- Pictures converted with ImageMagick from real pictures ----
im=""
for c in convert-im6.q16 magick /usr/bin/convert convert; do
    if have "$c" && "$c" -version 2>/dev/null | grep -q ImageMagick; then im=$c; break; fi
done
if [ -n "$im" ]; then
    convert() { "$im" "$@"; }
    i=0
    for f in $(pick 2 20000 400000 '*.png' /usr/share) $(pick 1 20000 2000000 '*.jpg' /usr/share); do
        i=$((i + 1))
        for fmt in bmp tif gif psd pdf eps jpg; do
            convert "$f" -strip "$work/pic$i.$fmt" 2>/dev/null && add "$(echo "$fmt" | tr a-z A-Z)" "$work/pic$i.$fmt" "convert $f"
        done
        convert "$f" -resize 48x48 "$work/pic$i.ico" 2>/dev/null && add ICO "$work/pic$i.ico" "convert -resize 48x48 $f"
        convert "$f" "$work/pic$i.dpx" 2>/dev/null && add DPX "$work/pic$i.dpx" "convert $f"
    done
fi

# ---- Sound and video made with lame and ffmpeg ----
if have ffmpeg; then
    ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
    ff -f lavfi -i "sine=frequency=440:duration=3" -ac 1 -ar 22050 "$work/tone.wav" && add WAV "$work/tone.wav" "ffmpeg sine"
    ff -f lavfi -i "anoisesrc=d=2:c=pink:a=0.2" -ac 2 -ar 44100 "$work/noise.wav" && add WAV "$work/noise.wav" "ffmpeg anoisesrc"
    ff -i "$work/tone.wav" -c:a pcm_s16be "$work/tone.au" && add AU "$work/tone.au" "ffmpeg pcm_s16be"
    ff -i "$work/noise.wav" -c:a libvorbis "$work/noise.ogg" && add OGG "$work/noise.ogg" "ffmpeg libvorbis"
    src=(-f lavfi -i "testsrc=duration=3:size=320x240:rate=15" -f lavfi -i "sine=frequency=330:duration=3")
    ff "${src[@]}" -shortest -c:v mpeg4 -c:a libmp3lame "$work/clip.avi" && add AVI "$work/clip.avi" "ffmpeg mpeg4 + mp3"
    ff "${src[@]}" -shortest -c:v libx264 -pix_fmt yuv420p -c:a aac "$work/clip.mp4" && add MP4 "$work/clip.mp4" "ffmpeg h264 + aac"
    ff "${src[@]}" -shortest -c:v libx264 -pix_fmt yuv420p -c:a aac -movflags +faststart "$work/clip-fast.mp4" && add MP4 "$work/clip-fast.mp4" "ffmpeg h264 + aac, faststart"
    ff "${src[@]}" -shortest -c:v mpeg4 -c:a aac "$work/clip.mov" && add MOV "$work/clip.mov" "ffmpeg mpeg4 + aac (mov)"
    ff "${src[@]}" -shortest -c:v flv1 -c:a libmp3lame -ar 22050 "$work/clip.flv" && add FLV "$work/clip.flv" "ffmpeg flv1 + mp3"
    ff "${src[@]}" -shortest -c:v libx264 -pix_fmt yuv420p -c:a libvorbis "$work/clip.mkv" && add MKV "$work/clip.mkv" "ffmpeg h264 + vorbis (mkv)"
    ff "${src[@]}" -shortest -c:v libvpx -b:v 300k -c:a libvorbis "$work/clip.webm" && add WEBM "$work/clip.webm" "ffmpeg vp8 + vorbis (webm)"
    ff "${src[@]}" -shortest -c:v libtheora -c:a libvorbis "$work/clip.ogv" && add OGV "$work/clip.ogv" "ffmpeg theora + vorbis"
    ff "${src[@]}" -shortest -c:v wmv2 -c:a wmav2 "$work/clip.wmv" && add ASF "$work/clip.wmv" "ffmpeg wmv2 + wmav2 (asf)"
    ff "${src[@]}" -shortest -s 176x144 -c:v h263 -c:a aac -ar 22050 -ac 1 "$work/clip.3gp" && add 3GP "$work/clip.3gp" "ffmpeg h263 + aac (3gp)"
    ff "${src[@]}" -shortest -c:v flv1 -c:a libmp3lame -ar 22050 -f swf "$work/clip.swf" && add SWF "$work/clip.swf" "ffmpeg swf"
fi
if have lame && [ -f "$work/tone.wav" ]; then
    lame --quiet -b 128 "$work/tone.wav" "$work/tone-cbr.mp3" && add MP3 "$work/tone-cbr.mp3" "lame -b 128"
    lame --quiet -V 4 "$work/noise.wav" "$work/noise-vbr.mp3" && add MP3 "$work/noise-vbr.mp3" "lame -V 4"
    lame --quiet -b 96 --tt "Sample tone" --ta "Bench" --add-id3v2 "$work/tone.wav" "$work/tone-id3.mp3" && add MP3 "$work/tone-id3.mp3" "lame --add-id3v2"
fi

# ---- Office documents written by LibreOffice from real documents and tables ----
if have soffice; then
    lo() { HOME="$work/lo-home" timeout 300 soffice --headless --norestore "$@" > /dev/null 2>&1; }
    mkdir -p "$work/lo"
    for f in $(pick 2 8000 200000 '*.html' /usr/share/doc); do
        lo --infilter="HTML (StarWriter)" --convert-to 'doc:MS Word 97' --outdir "$work/lo" "$f"
        lo --infilter="HTML (StarWriter)" --convert-to 'rtf:Rich Text Format' --outdir "$work/lo" "$f"
        b=$(basename "$f" .html)
        add DOC "$work/lo/$b.doc" "LibreOffice MS Word 97 from $f"
        add RTF "$work/lo/$b.rtf" "LibreOffice Rich Text Format from $f"
    done
    for f in $(pick 2 2000 200000 '*.csv' /usr/share/distro-info); do
        lo --convert-to 'xls:MS Excel 97' --outdir "$work/lo" "$f"
        add XLS "$work/lo/$(basename "$f" .csv).xls" "LibreOffice MS Excel 97 from $f"
    done
    for f in $(pick 1 20000 600000 '*.pdf' /usr/share/doc); do
        lo --infilter="impress_pdf_import" --convert-to 'ppt:MS PowerPoint 97' --outdir "$work/lo" "$f"
        add PPT "$work/lo/$(basename "$f" .pdf).ppt" "LibreOffice MS PowerPoint 97 from $f"
    done
fi

mv "$manifest" "$out/manifest.tsv"
echo "$(($(wc -l < "$out/manifest.tsv") - 1)) samples in $out"
cut -f1 "$out/manifest.tsv" | tail -n +2 | sort | uniq -c | awk '{ printf "%s %s, ", $2, $1 } END { print "" }'
