#!/usr/bin/env bash
# The main road against its floor, as whole processes, two builds side by
# side: the road `brenna -c synroadxl.sof road.rbf` (the full-size sample,
# 255.75 MiB of image, frames built) and its floor `brenna -c floor.pof
# floor.rpd` (the same design's programmer object file to its raw data: the
# same number of bytes written, no frame built), each pinned with taskset to
# one core and to two cores, for the build measured (--new) and the build it
# is compared with (--base).
#
#   bench/road_pairs.sh --new <brenna> --base <brenna> [--dir <folder>]
#                       [--pairs N] [--one-core C] [--two-cores C,D]
#                       [--maker <vellum_sample_maker>]
#
# A round runs, for each core set, a pair (road then floor) of each build,
# the builds' order swapped from round to round; each run is timed by
# /usr/bin/time (wall, user, system seconds, peak resident size). The
# summary gives per build and core set the medians over the rounds (default
# 7) of the road, the floor, the road/floor ratio of each pair and the
# road's peak against the image, then new against base; the load average
# before and after says how quiet the machine was. The road outputs of the
# two builds must be byte-identical (checked after the rounds).
#
# The folder (default bench-road in the current folder) keeps the sample,
# written once by --maker (`vellum_sample_maker --full-size`, default the
# one beside --new's build), and floor.pof, written once by --new. Typical:
#   bench/road_pairs.sh --new build/release/pgm/brenna \
#       --base ../main-build/pgm/brenna --dir build/road
set -euo pipefail

new="" base="" dir="bench-road" pairs=7 one=0 two=0,1 maker=""
while [ $# -gt 0 ]; do
    case "$1" in
        --new) new=$2; shift 2 ;;
        --base) base=$2; shift 2 ;;
        --dir) dir=$2; shift 2 ;;
        --pairs) pairs=$2; shift 2 ;;
        --one-core) one=$2; shift 2 ;;
        --two-cores) two=$2; shift 2 ;;
        --maker) maker=$2; shift 2 ;;
        *) sed -n '2,29p' "$0"; exit 2 ;;
    esac
done
[ -n "$new" ] && [ -n "$base" ] || { sed -n '2,29p' "$0"; exit 2; }
new=$(realpath "$new")
base=$(realpath "$base")
[ -n "$maker" ] || maker=$(dirname "$(dirname "$new")")/tools/samples/vellum_sample_maker
mkdir -p "$dir"
cd "$dir"

[ -s synroadxl.sof ] || "$maker" --full-size synroadxl.sof
[ -s floor.pof ] || "$new" -c synroadxl.sof floor.pof floor.map -o mode=ACTIVE_SERIAL_X4 -o device=SYNASC2G >/dev/null 2>&1

log=pairs.log
: >"$log"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# One timed run: label, build, cores, arguments; appends a line to the log.
run() {
    local label=$1 build=$2 cores=$3
    shift 3
    /usr/bin/time -o time.out -f "%e %U %S %M" taskset -c "$cores" "$build" "$@" >/dev/null 2>brenna.err ||
        { cat brenna.err >&2; exit 1; }
    echo "$label $cores $(cat time.out)" >>"$log"
}
for ((i = 0; i < pairs; i++)); do
    if ((i % 2 == 0)); then order=(new base); else order=(base new); fi
    for cores in "$one" "$two"; do
        for b in "${order[@]}"; do
            exe=$new
            [ "$b" = base ] && exe=$base
            run "$b-road" "$exe" "$cores" -c synroadxl.sof "road-$b.rbf"
            run "$b-floor" "$exe" "$cores" -c floor.pof "floor-$b.rpd"
        done
    done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
cmp road-new.rbf road-base.rbf && echo "road outputs of the two builds: byte-identical"

/usr/bin/python3 - "$log" "$one" "$two" <<'EOF'
import statistics, sys
log, one, two = sys.argv[1:4]
image = 32768 * 65472 / 8
runs = {}
for line in open(log):
    label, cores, wall, user, system, peak = line.split()
    runs.setdefault((label, cores), []).append((float(wall), float(user), float(system), int(peak) * 1024))
med = statistics.median
print(f"{'build':5} {'cores':6} | {'road s':>7} {'user':>6} {'sys':>6} | {'floor s':>7} | {'road/floor':>10} | {'peak MiB':>8} {'/image':>6}")
roads = {}
for cores in (one, two):
    for b in ("base", "new"):
        road, floor = runs[(b + "-road", cores)], runs[(b + "-floor", cores)]
        ratio = med(r[0] / f[0] for r, f in zip(road, floor))
        roads[(b, cores)] = med(r[0] for r in road)
        peak = med(r[3] for r in road)
        print(f"{b:5} {cores:6} | {roads[(b, cores)]:7.3f} {med(r[1] for r in road):6.3f} {med(r[2] for r in road):6.3f} | "
              f"{med(f[0] for f in floor):7.3f} | {ratio:10.2f} | {peak / 2**20:8.1f} {peak / image:6.3f}")
for cores in (one, two):
    print(f"new/base road, cores {cores}: {roads[('new', cores)] / roads[('base', cores)]:.2f}")
print(f"pairs: {len(runs[('new-road', one)])}; every run in {log}")
EOF
