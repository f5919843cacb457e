#!/bin/sh
# mapped_seeds.sh SOF OUT: writes, under folder OUT, the seeds of the fuzz
# targets that read a file large enough to be mapped rather than read: SOF
# (a plain SRAM object file of SYNROADM, 2 MiB of image) behind each
# target's first byte, one file a seed in OUT/<target>/:
#   container_reader  0x20 (SYNROADM, kind .sof, CRC as written) and 0x21
#                     (the same with the CRC repaired, so a mutated file
#                     gets past the CRC check to the mapping);
#   device_file_reader 0x00 (extension .sof);
#   mapped_road       0x00 (unchanged) and 0x0A (cut to half its length
#                     once read, the image read after the conversion).
set -eu
sof=$1 out=$2
byte() { printf "\\$(printf '%03o' "$1")"; }
seed() {
    mkdir -p "$out/$1"
    { byte "$2"; cat "$sof"; } >"$out/$1/$3"
}
seed container_reader 32 synroadm_sof
seed container_reader 33 synroadm_sof_crc_repaired
seed device_file_reader 0 synroadm_sof
seed mapped_road 0 synroadm_sof
seed mapped_road 10 synroadm_sof_cut_image_read
