#!/bin/bash
# changed_input.sh BRENNA SAMPLE WORK: runs brenna's conversion of the
# full-size SRAM object file while another process changes its input, by
# hand (not a test: the changes land at wall-clock delays, not at known
# points of the run). SAMPLE is `vellum_sample_maker --full-size` output;
# WORK a folder on the same disk with room for two copies of it. For each
# road and each change, a fresh copy of SAMPLE is converted, and after the
# delay the copy is
#   cut       truncated to half its length,
#   rewritten its second half overwritten in place (same length),
#   patched   three bytes mid-file changed so that the file's CRC holds
#             (the patched file passes --check_integrity),
#   undone    a byte mid-file changed, then its old value written back,
#   renamed   replaced by a rename of a copy whose second half differs.
# Each run prints the road, the change and its delay, the exit code (a
# signal shows as 128 + its number), the error ids brenna printed, whether
# an output was left, and the wall time. A sound run ends 0 with the
# sample's own output (the change came too late, or a rename, which does not
# touch the file read) or 1 with 19192 naming the input and no output;
# never 2 or a signal, never 0 with another output.
set -u
brenna=${1:?usage: changed_input.sh BRENNA SAMPLE WORK}
sample=${2:?usage: changed_input.sh BRENNA SAMPLE WORK}
work=${3:?usage: changed_input.sh BRENNA SAMPLE WORK}
mkdir -p "$work"
in="$work/big.sof"
other="$work/other.sof"
out="$work/out"

# The reference outputs of the unchanged sample, one per road.
roads=("o.rbf" "o.hexout" "o.pof o.rpd o.map -o mode=ACTIVE_SERIAL_X4 -o device=SYNASC2G")
declare -A reference
for road in "${roads[@]}"; do
    rm -rf "$out"; mkdir -p "$out"
    cp "$sample" "$in"
    first=${road%% *}
    # shellcheck disable=SC2086
    (cd "$out" && "$brenna" -c "$in" $road >/dev/null 2>&1)
    reference[$first]=$(md5sum <"$out/$first" | cut -d' ' -f1)
done

# Three bytes (hex) whose XOR into the file keeps its CRC-16/X-25: their
# CRC from a zero register is zero, and the CRC is linear.
crc_keeping_delta() {
    python3 -c '
def step(crc, byte):
    crc ^= byte
    for _ in range(8):
        crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc
for v in range(1, 1 << 24):
    d = v.to_bytes(3, "big")
    c = 0
    for b in d:
        c = step(c, b)
    if c == 0:
        print(d.hex())
        break'
}
delta=$(crc_keeping_delta)

# Writes bytes (hex) at offset $1 of the input, in place.
put_hex() { xxd -r -p <<<"$2" | dd of="$in" bs=1 seek="$1" conv=notrunc status=none; }

change() {
    case $1 in
        cut) truncate -s $(($(stat -c %s "$in") / 2)) "$in" ;;
        rewritten)
            local size=$(($(stat -c %s "$in")))
            head -c $((size - size / 2)) /dev/zero | tr '\0' '\132' |
                dd of="$in" bs=1M seek=$((size / 2)) oflag=seek_bytes conv=notrunc status=none ;;
        patched)
            local at=$(($(stat -c %s "$in") / 2))
            local now
            now=$(dd if="$in" bs=1 skip="$at" count=3 status=none | xxd -p)
            put_hex "$at" "$(printf '%06x' $((0x$now ^ 0x$delta)))" ;;
        undone)
            local at=$(($(stat -c %s "$in") / 2))
            local now
            now=$(dd if="$in" bs=1 skip="$at" count=1 status=none | xxd -p)
            put_hex "$at" "$(printf '%02x' $((0x$now ^ 0xff)))"
            put_hex "$at" "$now" ;;
        renamed) mv "$other" "$in" ;;
    esac
}

for road in "${roads[@]}"; do
    first=${road%% *}
    for what in cut rewritten patched undone renamed; do
        for delay in 0.25 0.5 1.0; do
            rm -rf "$out"; mkdir -p "$out"
            cp "$sample" "$in"
            if [ "$what" = renamed ]; then
                cp "$sample" "$other"
                size=$(stat -c %s "$other")
                head -c $((size - size / 2)) /dev/zero |
                    dd of="$other" bs=1M seek=$((size / 2)) oflag=seek_bytes conv=notrunc status=none
            fi
            start=$(date +%s.%N)
            # shellcheck disable=SC2086
            (cd "$out" && exec "$brenna" -c "$in" $road >"$work/stdout" 2>"$work/stderr") &
            pid=$!
            sleep "$delay"
            change "$what"
            wait "$pid"
            code=$?
            end=$(date +%s.%N)
            ids=$(grep -o '^[A-Za-z]* ([0-9]*)' "$work/stderr" | tr -d 'A-Za-z ()' | sort -u | tr '\n' ' ')
            grep -q "Fatal error" "$work/stderr" && ids="$ids fatal"
            left="none"
            if [ -f "$out/$first" ]; then
                sum=$(md5sum <"$out/$first" | cut -d' ' -f1)
                [ "$sum" = "${reference[$first]}" ] && left="the sample's" || left="ANOTHER"
            fi
            named=""
            grep -q "19192.*$in" "$work/stderr" && named=" (names the input)"
            printf '%-8s %-10s %5ss  exit %3d  ids %-18s output %-13s %.2fs%s\n' "$first" "$what" "$delay" \
                "$code" "${ids:--}" "$left" "$(echo "$end - $start" | bc)" "$named"
        done
    done
done
rm -rf "$out" "$in" "$other" "$work/stdout" "$work/stderr"
