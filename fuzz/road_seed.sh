#!/bin/sh
# road_seed.sh ROAD SEED OUT: writes OUT, the seed SEED of another fuzz
# target as an input of flash_user_inputs's road ROAD. The first byte of an
# input of flash_user_inputs chooses the road (its value modulo 3) and holds
# the road's switches; the seeds of hex_reader and ru_info start with a
# control byte of their own, which is replaced by the road byte that asks
# for the same, the seeds of mif_reader have none.
#   0 (hex_reader: bit 0 byte swap, bit 1 checksum repair): bit 5 for no
#     swap (little-endian data), bit 6 for the repair;
#   1 (mif_reader): the byte "1" in front of the file;
#   2 (ru_info: bit 0 remote update): bit 2 for local update.
# Bits 0-1 of the road byte, unused by roads 0 and 2, bring its value to the
# road's residue.
set -eu
road=$1 seed=$2 out=$3
first=$(od -An -tu1 -N1 "$seed" | tr -d ' ')
first=${first:-0}
byte() { printf "\\$(printf '%03o' "$1")"; }
case $road in
    0)
        b=0
        [ $((first & 1)) -ne 0 ] || b=$((b | 0x20))
        [ $((first & 2)) -eq 0 ] || b=$((b | 0x40))
        b=$((b + (3 - b % 3) % 3))
        { byte "$b"; tail -c +2 "$seed"; } >"$out" ;;
    1)
        { printf '1'; cat "$seed"; } >"$out" ;;
    2)
        b=0
        [ $((first & 1)) -ne 0 ] || b=4
        b=$((b + (5 - b % 3) % 3))
        { byte "$b"; tail -c +2 "$seed"; } >"$out" ;;
    *) echo "road_seed.sh: unknown road $road" >&2; exit 2 ;;
esac
