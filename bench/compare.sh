#!/usr/bin/env bash
# Side-by-side speed of mp3enc and the common encoders on the same generated
# inputs, all measured in one run.
#
# usage: bench/compare.sh [-r RUNS] [-s SECONDS] [-t SECONDS] [--no-callgrind]
#                         [--keep DIR] [--wav LABEL FILE KBPS]...
#   MP3ENC=path   the mp3enc binary (default: build it in Release into build-bench/)
#
# Items: music-like, speech-like and noise at 44.1 kHz stereo (128 kbit/s) and
# music-like at 22.05 kHz stereo (64 kbit/s), then every --wav item (a WAV
# file coded at KBPS, e.g. the music of the quality corpus). Every encoder
# runs RUNS times per item (default 5), pinned to one CPU; the table shows
# the median wall and CPU (user + system) time, the speed as a multiple of
# real time and each peer's time divided by mp3enc's. Then valgrind's
# callgrind counts the instructions of one run per encoder and item, printed
# per second of audio: a figure that does not depend on the load of the
# machine. mp3enc runs in profile 0 (the reference rate control), and, where
# the binary has them, without its ReplayGain analysis (lame, like mp3enc,
# measures ReplayGain by default), in profile 1 and at -V 2. Last, one long
# input (-t, default 600 s of the music-like item; 0 skips it) on four CPUs:
# the wall time of mp3enc --threads 4 over that of --threads 1, same bytes.
set -euo pipefail

runs=5
seconds=20
long_seconds=600
callgrind=1
keep=
wavs=()
while [ $# -gt 0 ]; do
  case $1 in
    -r) runs=$2; shift 2 ;;
    -s) seconds=$2; shift 2 ;;
    -t) long_seconds=$2; shift 2 ;;
    --no-callgrind) callgrind=0; shift ;;
    --keep) keep=$2; shift 2 ;;
    --wav) wavs+=("$2" "$3" "$4"); shift 4 ;;
    -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
    *) echo "compare.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)

need=()
command -v lame >/dev/null || need+=(lame)
command -v shineenc >/dev/null || need+=(shineenc)
if [ "$callgrind" = 1 ]; then command -v valgrind >/dev/null || need+=(valgrind); fi
command -v python3 >/dev/null || need+=(python3)
command -v cc >/dev/null || need+=(gcc)
if [ ${#need[@]} -gt 0 ]; then
  sudo=; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq "${need[@]}"
fi

if [ -z "${MP3ENC:-}" ]; then
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DMP3_BUILD_TESTS=OFF -DMP3_BUILD_BENCH=OFF >/dev/null
  cmake --build "$root/build-bench" --target mp3enc -j"$(nproc)" >/dev/null
  MP3ENC=$root/build-bench/mp3enc
fi

work=${keep:-$(mktemp -d)}
mkdir -p "$work"
[ -n "$keep" ] || trap 'rm -rf "$work"' EXIT

cc -O2 -o "$work/gen_items" "$root/bench/gen_items.c" -lm

GEN=$work/gen_items MP3ENC=$MP3ENC RUNS=$runs SECONDS_=$seconds CALLGRIND=$callgrind WORK=$work LONG=$long_seconds \
  WAVS="$(printf '%s\n' ${wavs[@]+"${wavs[@]}"})" python3 - <<'PY'
import os, re, statistics, subprocess, sys, time, wave

mp3enc = os.environ["MP3ENC"]
runs = int(os.environ["RUNS"])
secs = float(os.environ["SECONDS_"])
work = os.environ["WORK"]
do_cg = os.environ["CALLGRIND"] == "1"
gen = os.environ["GEN"]

# ---- generated inputs (bench/gen_items.c) ---------------------------------
items = [
    ("music 44.1k", "music", 44100, 128),
    ("speech 44.1k", "speech", 44100, 128),
    ("noise 44.1k", "noise", 44100, 128),
    ("music 22.05k", "music", 22050, 64),
]
files = {}
duration = {}
for idx, (name, kind, rate, kbps) in enumerate(items):
    path = os.path.join(work, "%s_%d_%g.wav" % (kind, rate, secs))
    if not os.path.exists(path):
        subprocess.run([gen, kind, str(rate), str(secs), str(1000 + idx), path], check=True)
    files[name] = path
    duration[name] = secs
extra = [w for w in os.environ.get("WAVS", "").split("\n") if w]
for k in range(0, len(extra) - 2, 3):
    name, path, kbps = extra[k], extra[k + 1], int(extra[k + 2])
    with wave.open(path) as w:
        duration[name] = w.getnframes() / w.getframerate()
    items.append((name, "wav", 0, kbps))
    files[name] = path

# ---- encoders -----------------------------------------------------------
# What this mp3enc offers: the rate-control profile and the VBR levels
# arrived after the first versions of the table.
helptext = subprocess.run([mp3enc, "--help"], capture_output=True, text=True).stdout
has_profile = "--profile" in helptext
has_vbr_level = re.search(r"^\s*-V N\b", helptext, re.M) is not None
quiet = "--quiet" if "--quiet" in helptext else "-q"
has_noreplaygain = "--noreplaygain" in helptext

def encoders(kbps):
    b = str(kbps)
    p0 = ["--profile", "0"] if has_profile else []
    ours = [("mp3enc", lambda i, o: [mp3enc, quiet] + p0 + ["-b", b, i, o])]
    if has_noreplaygain:  # the encoder alone, without the loudness analysis of its CLI
        ours.append(("mp3enc --noreplaygain", lambda i, o: [mp3enc, quiet, "--noreplaygain"] + p0 + ["-b", b, i, o]))
    if has_profile:
        ours.append(("mp3enc --profile 1", lambda i, o: [mp3enc, quiet, "--profile", "1", "-b", b, i, o]))
    if has_vbr_level:
        ours.append(("mp3enc -V 2", lambda i, o: [mp3enc, quiet, "-V", "2", i, o]))
    return ours + [
        ("lame -b %s" % b, lambda i, o: ["lame", "--quiet", "-b", b, i, o]),
        ("lame -b %s -q 7" % b, lambda i, o: ["lame", "--quiet", "-b", b, "-q", "7", i, o]),
        ("shineenc -b %s" % b, lambda i, o: ["shineenc", "-q", "-b", b, i, o]),
    ]

cpu = sorted(os.sched_getaffinity(0))[-1]
pin = ["taskset", "-c", str(cpu)] if subprocess.run(["which", "taskset"], capture_output=True).returncode == 0 else []

def timed(cmd):
    t0 = time.perf_counter()
    p = subprocess.Popen(pin + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if status != 0:
        sys.exit("failed (%d): %s\n%s" % (status, " ".join(cmd), err))
    return wall, ru.ru_utime + ru.ru_stime

out_mp3 = os.path.join(work, "out.mp3")
results = {}
for name, kind, rate, kbps in items:
    encs = encoders(kbps)
    for enc, mk in encs:
        timed(mk(files[name], out_mp3))  # warm the caches
    samples = {enc: ([], []) for enc, _ in encs}
    for r in range(runs):  # interleaved, so that drifts of the machine hit all alike
        for enc, mk in encs:
            w, c = timed(mk(files[name], out_mp3))
            samples[enc][0].append(w)
            samples[enc][1].append(c)
    results[name] = [(enc, statistics.median(samples[enc][0]), statistics.median(samples[enc][1])) for enc, _ in encs]

print("%d runs per encoder and item, %g s generated items, pinned to CPU %d; median times\n" % (runs, secs, cpu))
hdr = "%-13s %-22s %9s %9s %9s %12s %12s" % ("item", "encoder", "wall s", "cpu s", "x realtime", "wall/mp3enc", "cpu/mp3enc")
print(hdr)
print("-" * len(hdr))
for name, _, _, _ in items:
    base_w, base_c = results[name][0][1], results[name][0][2]
    for enc, w, c in results[name]:
        print("%-13s %-22s %9.3f %9.3f %9.1f %12.2f %12.2f" % (name, enc, w, c, duration[name] / w, w / base_w, c / base_c))
    print()

if do_cg:
    print("callgrind: instructions per second of audio (millions), one run each")
    hdr = "%-13s %-22s %12s %12s" % ("item", "encoder", "M instr/s", "x mp3enc")
    print(hdr)
    print("-" * len(hdr))
    for name, kind, rate, kbps in items:
        base = None
        for enc, mk in encoders(kbps):
            p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + mk(files[name], out_mp3),
                               capture_output=True, text=True)
            m = re.search(r"Collected\s*:\s*(\d+)", p.stderr)
            if p.returncode != 0 or not m:
                sys.exit("callgrind failed: %s\n%s" % (enc, p.stderr[-2000:]))
            ips = int(m.group(1)) / duration[name] / 1e6
            base = base or ips
            print("%-13s %-22s %12.1f %12.2f" % (name, enc, ips, ips / base))
        print()

# ---- one long input on four CPUs: --threads 4 against --threads 1 ----------
long_secs = float(os.environ["LONG"])
cpus = sorted(os.sched_getaffinity(0))[-4:]
if long_secs > 0 and len(cpus) == 4 and pin:
    path = os.path.join(work, "music_44100_%g.wav" % long_secs)
    if not os.path.exists(path):
        subprocess.run([gen, "music", "44100", str(long_secs), "1000", path], check=True)
    four = ["taskset", "-c", ",".join(map(str, cpus))]
    walls, outs = {}, {}
    for t in (1, 4):
        outs[t] = os.path.join(work, "long_t%d.mp3" % t)
        cmd = four + [mp3enc, quiet, "--threads", str(t), "-b", "128", path, outs[t]]
        t0 = time.perf_counter()
        subprocess.run(cmd, check=True)
        walls[t] = time.perf_counter() - t0
    same = open(outs[1], "rb").read() == open(outs[4], "rb").read()
    print("one %g s input on CPUs %s, one run each: --threads 1 %.2f s, --threads 4 %.2f s, ratio %.2f, %s"
          % (long_secs, ",".join(map(str, cpus)), walls[1], walls[4], walls[4] / walls[1],
             "same bytes" if same else "BYTES DIFFER"))
    if not same:
        sys.exit("--threads 4 coded other bytes than --threads 1")
elif long_secs > 0:
    print("one long input on four CPUs: skipped (needs taskset and four CPUs)")
PY
