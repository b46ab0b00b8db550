#!/usr/bin/env python3
"""The engine against the plain tools, side by side in one run (driven by bench/run).

Every scenario makes its data set, then runs each contender once per round, the contenders
interleaved in a rotating order so that a change of the machine's load falls on all of them.
Each run is a child process timed by the wall clock; its peak RSS and CPU come from wait4.
The table gives medians with min–max, the load average at the start of each row's first run,
the engine's ratio against every baseline (below 1: the engine is faster) and the goal a row has.
The card-job and planning rows run through the program itself (its own benchmarks print them,
with the program's peak RSS); their baselines are cold (pages dropped, the reads a full
verification makes) and hot. The card-job-large section runs one card job of 80,000 and one of
200,000 files for the program's peak RSS (goal: 64 MiB at both), one round each, on the tmpfs
folder (else on disk), of files of 4 KiB: at 16 KiB the 200,000-file card, its two copies and
the tools' three would not fit a 24 GiB /dev/shm. The counts follow KELVARIN_BENCH_SCALE.
The cleanup rows (bench/cleanup_bench.cpp) time the cleanup of an archived project's local copy,
KELVARIN_BENCH_SMALL_FILES files of 16 KiB against a clip project of the same bytes, each
archived to another disk folder first (not timed); each prints wall time and CPU per file. The
resume row (bench/resume_bench.cpp) stops a copy of such a card into a project and a backup at
the start of its verification (every file published), starts the program again and times the
resumed copy to "done", with the program's CPU. Both run in the disk folder, once per run.
The transfer-20000 and transfer-100000 rows run one transfer of that many files of 4 KiB, five to a
folder, against cp -r + sync on disk, TRANSFER_MEMORY_ROUNDS rounds, for bench_transfer's peak (goal:
64 MiB at both) and its time. The idle-after-transfers row runs PAST_TRANSFERS transfers into a
program home's catalogue, then compares the program at rest there with a fresh home. The
program-transfer-20000 and program-transfer-100000 rows make the same transfers through the program
as the page makes them (plan_file_copy with the preview of every file answered, start_file_copy, the
run with the page's event stream open and its task list asked for every 1.8 s), TRANSFER_MEMORY_ROUNDS
rounds on disk against cp -r + sync, for the program's peak (goal: 64 MiB at both) and its time,
planning included (bench/program_transfer_bench.cpp prints them). The
catalogue rows run on catalogues as the program writes them: its projects and one card copy made
through its bridge, that copy's row cloned with new ids, projects and times. The catalogue-large
section asks the projects list, the dashboard, the reports' first page, one project's and one
result's first page of 20,000 reports, to compare with the same rows at 2,000; catalogue-memory asks the first page alone
there, for the program's resident size before, at its peak and after. The start-up row also starts the
program on homes whose catalogue holds HISTORY_TRANSFERS ended transfers of HISTORY_TRANSFER_FILES
files (one run by bench_transfer, the others cloned from its rows), against a later start on an
empty one. The slow-flush rows run a card job (SLOW_FLUSH_CARDS, quick and full verification,
bench_program_card_job) and the transfer-20000 row's transfer against the same tools as their rows, on
a disk whose every flushing call (fsync, fdatasync, syncfs, sync) returns SLOW_FLUSH_DELAYS_US later,
in the program and in the tools alike (bench/slow_flush.c, preloaded), with the flushing calls each
made per run; the transfer also on the disk as it is.

Environment:
  KELVARIN_BENCH_DIR    disk folder for the data (default: /var/tmp)
  KELVARIN_BENCH_MEM    tmpfs folder (default: /dev/shm when it is a tmpfs; else the memory
                        scenarios are skipped and the table says so)
  KELVARIN_BENCH_ROUNDS rounds per scenario (default 5)
  KELVARIN_BENCH_SCALE  factor on every size and count (default 1: 2 GiB and 4 GiB clips,
                        2,000 files of 1 MiB, a 100,000-file card)
  KELVARIN_BENCH_ONLY   comma-separated scenario names to run
  KELVARIN_BENCH_BEFORE another build of bench_engine (say, of the previous commit): its rows
                        run in the same rounds, so a change is measured against what it replaced
  KELVARIN_BENCH_TRANSFER_BEFORE the same for bench_transfer
  KELVARIN_BENCH_SMALL_FILES files of 16 KiB in the program's card-job rows (default 20000)
  KELVARIN_BENCH_DEEP_FILES files of 4–64 KiB in the deep-tree transfer row (default 1500: one chain of
                        six nested folders per six files, 1,500 folders)
  KELVARIN_BENCH_FLAT_FILES files of 16 KiB in one folder in the flat transfer row (default 2000)
  KELVARIN_BENCH_SLOW_FLUSH_LIBRARY the preloaded slow disk of the slow-flush rows (bench/run builds it)
  KELVARIN_BENCH_SLOW_FLUSH_DELAYS_US, KELVARIN_BENCH_SLOW_FLUSH_VERIFY the slow-flush rows' delays
                        (default 2000,10000) and verifications (default quick,full); KELVARIN_BENCH_ONLY
                        slow-flush-stills, slow-flush-clips or slow-flush-transfer picks one kind of row
  KELVARIN_BENCH_BEFORE_PROGRAM another build of the program (say, of the previous commit): the
                        card-job and program-transfer rows run the same work through it in the same
                        rounds, and its start-up and idle rows run beside this build's
"""

import os
import random
import re
import shlex
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import uuid
from datetime import datetime, timedelta

MIB = 1024 * 1024
TOOLS_ENV = dict(os.environ, GLIBC_TUNABLES="glibc.malloc.mmap_threshold=4194304", LC_ALL="C")


def env_number(name, default, kind=float):
    text = os.environ.get(name)
    return kind(text) if text else default


SCALE = env_number("KELVARIN_BENCH_SCALE", 1.0)
ROUNDS = env_number("KELVARIN_BENCH_ROUNDS", 5, int)
ONLY = [s for s in os.environ.get("KELVARIN_BENCH_ONLY", "").split(",") if s]


def is_tmpfs(path):
    try:
        with open("/proc/self/mountinfo") as mounts:
            best, kind = "", ""
            real = os.path.realpath(path)
            for line in mounts:
                fields = line.split()
                point = fields[4]
                fs_type = fields[fields.index("-") + 1]
                if (real == point or real.startswith(point.rstrip("/") + "/")) and len(point) >= len(best):
                    best, kind = point, fs_type
            return kind == "tmpfs"
    except OSError:
        return False


def write_file(path, size, seed):
    block = os.urandom(MIB)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        written = 0
        while written < size:
            n = min(MIB, size - written)
            # A different first word per MiB keeps the content from repeating.
            out.write((written // MIB + seed * 1_000_003).to_bytes(8, "little") + block[8:n])
            written += n


def make_clip(folder, size):
    write_file(os.path.join(folder, "CLIPS", "A001C001.MOV"), size, 1)


def make_files(folder, count, size):
    for i in range(count):
        write_file(os.path.join(folder, f"D{i // 200:03d}", f"F{i:05d}.MXF"), size, i + 2)


def make_card(folder, count):
    # Camera-like folders of 1,000 entries: clips with their XML sidecars and stills.
    payload = b"x" * 64
    for i in range(count):
        sub = os.path.join(folder, "DCIM", f"{100 + i // 1000}CAM")
        if i % 1000 == 0:
            os.makedirs(sub, exist_ok=True)
        name = f"C{i:06d}.MP4" if i % 3 == 0 else f"C{i - 1:06d}M01.XML" if i % 3 == 1 else f"P{i:06d}.JPG"
        with open(os.path.join(sub, name), "wb") as out:
            out.write(payload)


def evict(paths):
    """Writes back and drops the files' cached pages, so every contender reads them from the disk."""
    subprocess.run(["sync"], check=True)
    for root in paths:
        for folder, _, names in os.walk(root):
            for name in names:
                fd = os.open(os.path.join(folder, name), os.O_RDONLY)
                try:
                    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
                finally:
                    os.close(fd)


def read_through(paths):
    """Puts files in the page cache, so every contender starts from the same state."""
    for root in paths:
        for folder, _, names in os.walk(root):
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    while f.read(8 * MIB):
                        pass


def run(command, env):
    """Wall time, peak RSS (MiB), CPU seconds and the load average at its start of one command.
    GNU time forks the command from its own small process: a child forked from this interpreter would carry the interpreter's
    resident size into its peak."""
    load = os.getloadavg()[0]
    with tempfile.NamedTemporaryFile("r") as figures:
        start = time.monotonic()
        process = subprocess.Popen(
            ["/usr/bin/time", "-q", "-f", "%M %U %S", "-o", figures.name, "/bin/sh", "-c", command],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        try:
            # Kept for a failure only: the tools' progress lines would clutter the table.
            _, errors = process.communicate()
            returncode = process.returncode
        except BaseException:
            # Interrupted: the command and everything it started end with the suite.
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            raise
        seconds = time.monotonic() - start
        if returncode != 0:
            raise RuntimeError(f"failed ({returncode}): {command}\n{errors.decode(errors='replace')}")
        rss_kib, user, system = figures.read().split()[-3:]
    return seconds, int(rss_kib) / 1024, float(user) + float(system), load


class Scenario:
    def __init__(self, name, title, make, contenders, reset, warm=None, goal="", rounds=None):
        self.name, self.title, self.make, self.goal = name, title, make, goal
        self.rounds = rounds or ROUNDS
        # [(label, command, role)]: role True for an engine row; for a baseline, the label of the
        # engine row its ratio is taken against (None: the first engine row).
        self.contenders = contenders
        self.reset, self.warm = reset, warm


def measure(scenario):
    results = {label: [] for label, _, _ in scenario.contenders}
    n = len(scenario.contenders)
    for round_index in range(scenario.rounds):
        for k in range(n):
            label, command, role = scenario.contenders[(k + round_index) % n]
            scenario.reset()
            if scenario.warm:
                scenario.warm()
            results[label].append(run(command, os.environ if role is True else TOOLS_ENV))
    scenario.reset()
    return results


def clear(folder):
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            os.remove(path)


def empty(*folders):
    def reset():
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
    return reset


def copy_scenarios(engine, mem, disk):
    q = shlex.quote
    out = []
    clip_small = int(2048 * MIB * SCALE)
    clip_large = int(4096 * MIB * SCALE)
    files = max(10, int(2000 * SCALE))

    def copy_set(prefix, base, kind):
        src, d1, d2 = (os.path.join(base, f"{prefix}-{x}") for x in ("src", "d1", "d2"))
        return src, d1, d2

    if mem:
        src, d1, d2 = copy_set("large", mem, "mem")
        clip = os.path.join(src, "CLIPS", "A001C001.MOV")
        out.append(Scenario(
            "mem-large", f"large file ({clip_small / MIB:.0f} MiB), tmpfs source and destinations",
            lambda src=src: make_clip(src, clip_small),
            [("engine: one read, two destinations, xxHash64", f"{engine} copy {q(src)} {q(d1)} {q(d2)}", True),
             ("cp to one destination", f"cp {q(clip)} {q(d1)}/", None),
             ("cp to both + xxhsum -H64", f"cp {q(clip)} {q(d1)}/ && cp {q(clip)} {q(d2)}/ && xxhsum -H64 {q(clip)}",
              None)],
            empty(d1, d2), goal="ratio at most 5 % above docs/benchmarks.md's reference"))
        src, d1, d2 = copy_set("files", mem, "mem")
        out.append(Scenario(
            "mem-files", f"{files} files of 1 MiB, tmpfs source and destinations",
            lambda src=src: make_files(src, files, MIB),
            [("engine: one read, two destinations, xxHash64", f"{engine} copy {q(src)} {q(d1)} {q(d2)}", True),
             ("cp -r to one destination", f"cp -r {q(src)}/. {q(d1)}/", None),
             ("cp -r to both + xxhsum -H64",
              f"cp -r {q(src)}/. {q(d1)}/ && cp -r {q(src)}/. {q(d2)}/ && "
              f"cd {q(src)} && find . -type f -print0 | xargs -0 xxhsum -H64", None)],
            empty(d1, d2)))

    src, d1, d2 = copy_set("large", disk, "disk")
    clip = os.path.join(src, "CLIPS", "A001C001.MOV")
    out.append(Scenario(
        "disk-large", f"large file ({clip_large / MIB:.0f} MiB), cached source, durable on disk",
        lambda src=src: make_clip(src, clip_large),
        [("engine: one read, two destinations, fsync", f"{engine} copy {q(src)} {q(d1)} {q(d2)}", True),
         ("cp to both + sync of the copies",
          f"cp {q(clip)} {q(d1)}/ && cp {q(clip)} {q(d2)}/ && sync {q(d1)}/* {q(d2)}/* {q(d1)} {q(d2)}", None)],
        empty(d1, d2), warm=lambda src=src: (subprocess.run(["sync"]), read_through([src])),
        goal="ratio at most 5 % above docs/benchmarks.md's reference"))

    src, d1, d2 = copy_set("files", disk, "disk")
    out.append(Scenario(
        "disk-files", f"{files} files of 1 MiB, cached source, durable on disk",
        lambda src=src: make_files(src, files, MIB),
        [("engine: one read, two destinations, fsync", f"{engine} copy {q(src)} {q(d1)} {q(d2)}", True),
         ("rsync --fsync to each destination in turn",
          f"rsync -r --fsync {q(src)}/ {q(d1)}/ && rsync -r --fsync {q(src)}/ {q(d2)}/", None),
         ("cp -r to both + sync of the copies",
          f"cp -r {q(src)}/. {q(d1)}/ && cp -r {q(src)}/. {q(d2)}/ && "
          f"find {q(d1)} {q(d2)} -print0 | xargs -0 sync", None)],
        empty(d1, d2), warm=lambda src=src: (subprocess.run(["sync"]), read_through([src]))))
    return out


def verify_scenarios(engine, disk):
    q = shlex.quote
    files = max(10, int(2000 * SCALE))
    clip_large = int(4096 * MIB * SCALE)
    src, d1, d2 = (os.path.join(disk, f"verify-{x}") for x in ("src", "d1", "d2"))
    listing = os.path.join(disk, "verify.xxh64")

    def make():
        make_files(src, files, MIB)
        for d in (d1, d2):
            shutil.copytree(src, d)
        subprocess.run(f"cd {q(src)} && find . -type f | sed 's|^\\./||' | sort | xargs xxhsum -H64 > {q(listing)}",
                       shell=True, check=True)

    def hash_files(root):
        return f"cd {q(root)} && find . -type f -print0 | xargs -0 xxhsum -H64"

    out = [Scenario(
        "verify", f"read-back of 2 x {files} files of 1 MiB from the disk (pages dropped before each run)",
        make,
        [("engine: one destination", f"{engine} verify {q(listing)} {q(d1)}", True),
         ("engine: both destinations in parallel", f"{engine} verify {q(listing)} {q(d1)} {q(d2)}", True),
         ("xxhsum -H64 over one destination", hash_files(d1), "engine: one destination"),
         ("xxhsum -H64 over both, in parallel", f"({hash_files(d1)}) & ({hash_files(d2)}); wait",
          "engine: both destinations in parallel")],
        lambda: None, warm=lambda: evict([d1, d2]))]

    clip_src, clip_dst = os.path.join(disk, "verify-large-src"), os.path.join(disk, "verify-large-d1")
    clip_list = os.path.join(disk, "verify-large.xxh64")

    def make_large():
        make_clip(clip_src, clip_large)
        shutil.copytree(clip_src, clip_dst)
        subprocess.run(f"cd {q(clip_src)} && xxhsum -H64 CLIPS/A001C001.MOV > {q(clip_list)}", shell=True, check=True)

    clip = os.path.join(clip_dst, "CLIPS", "A001C001.MOV")
    out.append(Scenario(
        "verify-large", f"read-back of one large file ({clip_large / MIB:.0f} MiB) from the disk (pages dropped before each run)",
        make_large,
        [("engine: uncached read-back", f"{engine} verify {q(clip_list)} {q(clip_dst)}", True),
         ("xxhsum -H64", f"xxhsum -H64 {q(clip)}", None),
         ("dd iflag=nocache | xxhsum -H64", f"dd if={q(clip)} bs=4M iflag=nocache status=none | xxhsum -H64", None)],
        lambda: None, warm=lambda: evict([clip_dst])))
    return out


DEEP_CHAIN = 6


def deep_tree_folders(count):
    return max(1, count // DEEP_CHAIN) * DEEP_CHAIN


def make_deep_tree(folder, count):
    """Chains of six nested folders, one chain per six files, a file at each level of its chain:
    as many folders as files, so the folders' claims rather than the bytes are most of the work."""
    depth = DEEP_CHAIN
    chains = deep_tree_folders(count) // depth
    sizes = random.Random(26)
    for i in range(count):
        parts = [f"chain-{i % chains}"] + [f"level-{level}" for level in range(1, i % depth + 1)]
        write_file(os.path.join(folder, *parts, f"file-{i}.bin"), sizes.randint(4 * 1024, 64 * 1024), i + 2)
    for chain in range(chains):
        os.makedirs(os.path.join(folder, f"chain-{chain}", *[f"level-{level}" for level in range(1, depth)]),
                    exist_ok=True)


def make_foldered(folder, files):
    """Five files of 4 KiB to a folder: what a running transfer holds per file and per folder, and its cost per file."""
    for i in range(files):
        write_file(os.path.join(folder, f"folder-{i // 5:05}", f"file-{i}.bin"), 4 * 1024, i + 2)


def transfer_scenarios(transfer, disk):
    """A file transfer as a queued task runs it (folder claims, batched publication with its
    receipts in a catalogue, verify "none" as cp verifies nothing) against cp -r to both and sync."""
    if not transfer:
        return []
    q = shlex.quote
    count = max(12, int(env_number("KELVARIN_BENCH_DEEP_FILES", 1500, int) * SCALE))
    flat_count = max(12, int(env_number("KELVARIN_BENCH_FLAT_FILES", 2000, int) * SCALE))

    def against_cp(name, title, make, prefix, goal="", rounds=None):
        src, d1, d2, catalogue = (os.path.join(disk, f"{prefix}-{x}") for x in ("src", "d1", "d2", "catalogue"))
        return Scenario(
            name, title, lambda: make(src),
            [("transfer: two destinations, durable", f"{transfer} {q(catalogue)} {q(src)} {q(d1)} {q(d2)}", True),
             ("cp -r to both + sync", f"cp -r {q(src)} {q(d1)}/ && cp -r {q(src)} {q(d2)}/ && sync", None)],
            empty(d1, d2, catalogue), warm=lambda: (subprocess.run(["sync"]), read_through([src])), goal=goal,
            rounds=rounds)

    def make_flat(folder):
        for i in range(flat_count):
            write_file(os.path.join(folder, f"file-{i:05}.bin"), 16 * 1024, i + 2)

    return [against_cp("transfer-deep",
                       f"transfer of {count} small files in {deep_tree_folders(count)} nested folders to two destinations, on disk",
                       lambda src: make_deep_tree(src, count), "deep",
                       goal="<= 2.5x cp -r + sync on a quiet machine, <= 3x at load 16"),
            against_cp("transfer-flat", f"transfer of {flat_count} files of 16 KiB in one folder to two destinations, on disk",
                       make_flat, "flat")] + [
            against_cp(f"transfer-{files}", f"transfer of {files:,} files of 4 KiB in {max(1, files // 5):,} folders to "
                       f"two destinations, on disk, {min(ROUNDS, TRANSFER_MEMORY_ROUNDS)} rounds",
                       lambda src, files=files: make_foldered(src, files), f"many-{files}",
                       goal=f"peak <= {TRANSFER_MEMORY_GOAL_MIB} MiB; <= 3x cp -r + sync at load 16",
                       rounds=min(ROUNDS, TRANSFER_MEMORY_ROUNDS))
            for files in (int(count * SCALE) for count in TRANSFER_MEMORY_FILES)]


def scan_scenario(engine, disk):
    q = shlex.quote
    count = max(100, int(100_000 * SCALE))
    card = os.path.join(disk, "scan-card")
    return Scenario(
        "scan", f"card walk of {count} files (warm metadata)",
        lambda: make_card(card, count),
        [("engine: card scan and clip grouping", f"{engine} scan {q(card)}", True),
         ("find -printf '%s %T@'", f"find {q(card)} -type f -printf '%s %T@\\n'", None)],
        lambda: None, goal="<= 1.5x find warm")


def plan_rows(plan):
    """The planning rows, printed by bench_plan through the program: the first plan_copy of a card
    against find -printf, the plan from the scan cache, and what the cache keeps of the card."""
    print(f"\n[plan] plan_copy of a {int(100_000 * SCALE)}-file card through the program against find -printf "
          "(goal: <= 1.5x find warm; <= 10 MiB kept per cached scan of 100,000 files)", flush=True)
    subprocess.run([plan], env=dict(os.environ, KELVARIN_BENCH_ROUNDS=str(ROUNDS), KELVARIN_BENCH_SCALE=str(SCALE)),
                   check=True)


# The program at rest, headless: what a server or a program left running all day holds.
IDLE_SETTLE_SECONDS = 2
PAST_TRANSFERS = 10
PAST_TRANSFER_FILES = 2000
IDLE_GROWTH_GOAL_MIB = 5
TRANSFER_MEMORY_FILES = (20000, 100000)
TRANSFER_MEMORY_GOAL_MIB = 64
TRANSFER_MEMORY_ROUNDS = 3
# Starts timed per contender and kind in the start-up row: one start is a few scheduler slices,
# and on a busy machine a single one says more about the neighbours than about the program.
STARTS = max(10, 2 * ROUNDS)
# The start-up row's homes with a history: that many ended transfers of HISTORY_TRANSFER_FILES files
# (goal: a later start within 2x of an empty home's).
HISTORY_TRANSFERS = (30, 300)
HISTORY_TRANSFER_FILES = 5000
HISTORY_START_GOAL = 2


def headless_env(home):
    """The program's environment in `home`: no display, every data and runtime folder inside it."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
               XDG_CACHE_HOME=f"{home}/cache", XDG_RUNTIME_DIR=f"{home}/run")
    os.makedirs(f"{home}/run", mode=0o700, exist_ok=True)
    return env


def start_headless(program, home):
    """Starts the program headless in `home` and returns it once it printed its launch address."""
    process = subprocess.Popen([program, "--headless"], env=headless_env(home), stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    for line in process.stdout:
        if line.startswith(b"Kelvarin is running"):
            return process
    process.communicate()
    raise RuntimeError(f"{program} ended before it printed its address")


def quit_headless(process):
    process.terminate()
    try:
        process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()


def program_start_run(program, home):
    """One start in `home` to the launch address. Answers the seconds to the address, the CPU seconds
    of the whole process by then (stopped at the address, then killed, its rusage from wait4) and the
    load average at the start."""
    load = os.getloadavg()[0]
    start = time.monotonic()
    process = start_headless(program, home)
    seconds = time.monotonic() - start
    os.kill(process.pid, signal.SIGSTOP)
    os.kill(process.pid, signal.SIGKILL)
    _, _, usage = os.wait4(process.pid, 0)
    process.returncode = -signal.SIGKILL
    process.stdout.close()
    return seconds, usage.ru_utime + usage.ru_stime, load


def clone_transfers(database, copies):
    """Clones the one transfer `database` holds `copies` times, as earlier runs of the same folders
    would have stored it: each clone under a new task id, created, started and finished ten minutes
    before the one after it, with the plan, item rows, receipts and claimed folders of the original,
    written in the order the program writes a task. The original's notification is taken as
    delivered, as a running program's dispatcher would have delivered it."""
    db = sqlite3.connect(database)
    (task_id, record), = db.execute("SELECT id, record_json FROM transfer_tasks").fetchall()

    def earlier(match, minutes):
        text = match[2]
        when = datetime.strptime(text[:19], "%Y-%m-%dT%H:%M:%S") - timedelta(minutes=minutes)
        return f'"{match[1]}":"{when.strftime("%Y-%m-%dT%H:%M:%S")}{text[19:]}"'

    times = re.compile(r'"(createdAt|startedAt|finishedAt)":"([^"]+)"')
    rows = (("transfer_plans", "plan_json"), ("transfer_plan_items", "item, source, relative, identity_json"))
    kept = (("transfer_receipts", "root, item, relative, size, hash"), ("transfer_claims", "directory, identity_json"))
    for n in range(1, copies + 1):
        clone = str(uuid.uuid4())
        for table, columns in rows:
            db.execute(f"INSERT INTO {table} (task_id, {columns}) SELECT ?, {columns} FROM {table} WHERE task_id = ?",
                       (clone, task_id))
        text = times.sub(lambda m: earlier(m, 10 * n), record).replace(task_id, clone)
        db.execute("INSERT INTO transfer_tasks (id, record_json) VALUES (?, ?)", (clone, text))
        for table, columns in kept:
            db.execute(f"INSERT INTO {table} (task_id, {columns}) SELECT ?, {columns} FROM {table} WHERE task_id = ?",
                       (clone, task_id))
    db.execute("UPDATE local_notification_outbox SET status = 'accepted', accepted_epoch = created_epoch")
    db.commit()
    db.close()


def transfer_history(program, transfer, disk, count, files):
    """A program home whose catalogue holds `count` ended transfers of `files` files of 4 KiB, five to
    a folder, to two destinations: one run by bench_transfer (the program's own service and runner,
    as a queued task runs), the others cloned from its rows; then started once and quit, so that the
    clones' report outlines are taken, as the program takes a transfer's when it saves it."""
    home = os.path.join(disk, f"history-{count}")
    src, d1, d2 = (os.path.join(disk, name) for name in ("history-src", "history-d1", "history-d2"))
    make_foldered(src, files)
    empty(d1, d2)()
    quit_headless(start_headless(program, home))   # the program's own catalogue, made as it makes it
    catalogue = os.path.join(home, "data", "com.kelvarin.desktop")
    subprocess.run([transfer, catalogue, src, d1, d2], check=True)
    clone_transfers(os.path.join(catalogue, "kelvarin.db"), count - 1)
    quit_headless(start_headless(program, home))
    for folder in (src, d1, d2):
        shutil.rmtree(folder, ignore_errors=True)
    return home


def program_startup_rows(program, transfer, disk):
    """Start-up to the launch address, timed STARTS times per contender: the first start (a new
    home: the catalogue is created), a later one (the home of a start that quit cleanly) and, with
    bench_transfer, a later one on a home whose catalogue holds HISTORY_TRANSFERS ended transfers
    (each contender on its own copy of it)."""
    before = os.environ.get("KELVARIN_BENCH_BEFORE_PROGRAM")
    contenders = [("program", program)] + ([("program before", before)] if before else [])
    files = max(12, int(HISTORY_TRANSFER_FILES * SCALE))
    histories = {f"later start, {count} past transfers of {files:,} files": count
                 for count in (HISTORY_TRANSFERS if transfer else ())}
    kinds = ("first start", "later start") + tuple(histories)
    results = {(label, kind): [] for label, _ in contenders for kind in kinds}
    homes = {(label, "later start"): tempfile.mkdtemp(prefix="kelvarin-start-", dir=disk) for label, _ in contenders}
    for kind, count in histories.items():
        made = transfer_history(program, transfer, disk, count, files)
        for label, _ in contenders:
            homes[(label, kind)] = shutil.copytree(made, tempfile.mkdtemp(prefix="kelvarin-start-", dir=disk) + "/home")
        shutil.rmtree(made)
    try:
        for round_index in range(STARTS):
            for k in range(len(contenders)):
                label, binary = contenders[(k + round_index) % len(contenders)]
                with tempfile.TemporaryDirectory() as fresh:
                    results[(label, "first start")].append(program_start_run(binary, fresh))
                for kind in kinds[1:]:
                    # The kept home is left as a clean quit leaves it before each later start.
                    quit_headless(start_headless(binary, homes[(label, kind)]))
                    results[(label, kind)].append(program_start_run(binary, homes[(label, kind)]))
    finally:
        for home in homes.values():
            shutil.rmtree(home, ignore_errors=True)
    goal = f" (goal: each later start with past transfers within {HISTORY_START_GOAL}x of the later start's CPU)" \
        if histories else ""
    print(f"\n[start-up] the program headless: start to its launch address, {STARTS} starts each; CPU: the whole "
          f"process by the address; load: median (min-max) over the starts{goal}")
    print(f"{'':62s} {'median s':>9s} {'min-max s':>15s} {'÷ before':>9s} {'CPU ms':>7s} {'÷ later':>8s} {'load':>15s}")
    for kind in kinds:
        for label, _ in contenders:
            runs = results[(label, kind)]
            median = statistics.median(r[0] for r in runs)
            ratio = f"{statistics.median(r[0] for r in results[('program', kind)]) / median:.2f}" \
                if label != "program" else ""
            spread = f"{min(r[0] for r in runs):.3f}-{max(r[0] for r in runs):.3f}"
            cpu = statistics.median(r[1] for r in runs) * 1000
            later = statistics.median(r[1] for r in results[(label, "later start")]) * 1000
            growth = f"{cpu / later:.2f}" if kind in histories and later > 0 else ""
            loads = [r[2] for r in runs]
            load = f"{statistics.median(loads):.1f} ({min(loads):.1f}-{max(loads):.1f})"
            print(f"{label + ', ' + kind:62s} {median:9.3f} {spread:>15s} {ratio:>9s} {cpu:7.1f} {growth:>8s} "
                  f"{load:>15s}", flush=True)


def program_idle_run(program, home=None):
    """Starts the program headless in `home` (default: a fresh one), waits for its launch address and
    lets its start-up threads finish. Answers the peak RSS (VmHWM, MiB), the CPU seconds, the load
    average at the start and the resident size at rest (VmRSS, MiB)."""
    load = os.getloadavg()[0]
    with tempfile.TemporaryDirectory() as fresh:
        process = start_headless(program, home or fresh)
        try:
            time.sleep(IDLE_SETTLE_SECONDS)
            with open(f"/proc/{process.pid}/status") as status:
                kib = {line.split(":")[0]: int(line.split()[1]) for line in status
                       if line.startswith(("VmHWM:", "VmRSS:"))}
            with open(f"/proc/{process.pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        finally:
            quit_headless(process)
    return kib["VmHWM"] / 1024, cpu, load, kib["VmRSS"] / 1024


def program_idle_rows(program):
    before = os.environ.get("KELVARIN_BENCH_BEFORE_PROGRAM")
    contenders = [("program", program)] + ([("program before", before)] if before else [])
    results = {label: [] for label, _ in contenders}
    for round_index in range(ROUNDS):
        for k in range(len(contenders)):
            label, binary = contenders[(k + round_index) % len(contenders)]
            results[label].append(program_idle_run(binary))
    print(f"\n[idle] the program headless, {IDLE_SETTLE_SECONDS} s at rest after its address (the rounds' medians; "
          f"its start-up is the row above)")
    print(f"{'':52s} {'peak RSS':>10s} {'CPU s':>7s} {'load':>5s}")
    for label, runs in results.items():
        peak = statistics.median(r[0] for r in runs)
        cpu = statistics.median(r[1] for r in runs)
        load = statistics.median(r[2] for r in runs)
        print(f"{label:52s} {peak:7.1f} MiB {cpu:7.2f} {load:5.1f}", flush=True)


def idle_after_transfers_rows(program, transfer, disk):
    """Idle memory must not grow with the transfers the catalogue holds: the program at rest on a
    fresh home against a home whose catalogue holds PAST_TRANSFERS ended transfers of
    PAST_TRANSFER_FILES files each (run into it by bench_transfer, as the program runs them)."""
    if not (program and transfer) or (ONLY and "idle-after-transfers" not in ONLY):
        return
    files = max(12, int(PAST_TRANSFER_FILES * SCALE))
    home = os.path.join(disk, "home")
    src, d1, d2 = (os.path.join(disk, name) for name in ("past-src", "past-d1", "past-d2"))
    make_files(src, files, 4 * 1024)
    quit_headless(start_headless(program, home))   # the program's own catalogue, made as it makes it
    catalogue = os.path.join(home, "data", "com.kelvarin.desktop")
    for _ in range(PAST_TRANSFERS):
        empty(d1, d2)()
        subprocess.run([transfer, catalogue, src, d1, d2], check=True)
    empty(d1, d2)()
    results = {"fresh home": [], f"{PAST_TRANSFERS} past transfers of {files:,} files": []}
    for round_index in range(ROUNDS):
        for k in range(2):
            label = list(results)[(k + round_index) % 2]
            results[label].append(program_idle_run(program, None if label == "fresh home" else home))
    print(f"\n[idle-after-transfers] the program headless at rest, {IDLE_SETTLE_SECONDS} s after its address, on a "
          f"fresh home and on one whose catalogue holds {PAST_TRANSFERS} ended transfers of {files:,} files to two "
          f"destinations (goal: resident at rest within {IDLE_GROWTH_GOAL_MIB} MiB of the fresh home's)")
    print(f"{'':52s} {'at rest':>10s} {'peak RSS':>10s} {'CPU s':>7s} {'load':>5s}")
    for label, runs in results.items():
        rest = statistics.median(r[3] for r in runs)
        peak = statistics.median(r[0] for r in runs)
        cpu = statistics.median(r[1] for r in runs)
        load = statistics.median(r[2] for r in runs)
        print(f"{label:52s} {rest:6.1f} MiB {peak:6.1f} MiB {cpu:7.2f} {load:5.1f}", flush=True)
    clear(disk)


def catalogue_rows(catalogue):
    """The catalogue's rows through the program, on catalogues as the program writes them (its
    projects and one card copy made through its bridge, the copy's row cloned): its read commands
    from one client and from 8 at once on 2,000 reports, the reports dialog's first page, and the
    ledger's commits for a 20,000-file card; then the pages and counts alone on 20,000 reports; then
    the first page alone on 20,000 reports, for what 8 clients at once take of memory and give back
    (bench/catalogue_bench.cpp prints them with their goals)."""
    if not catalogue or (ONLY and "catalogue" not in ONLY):
        return
    print("\n[catalogue] read commands over the bridge, one client against 8 at once, and the ledger's commits",
          flush=True)
    subprocess.run([catalogue], check=True)
    print("\n[catalogue-large] the projects list, the dashboard, the reports dialog's first page, one project's and "
          "one result's first page on 20,000 reports (goal: each within 2x its CPU per call on 2,000 reports, the rows "
          "above)", flush=True)
    subprocess.run([catalogue], env=dict(os.environ, KELVARIN_BENCH_REPORTS="20000",
                                         KELVARIN_BENCH_COMMAND="list_projects;get_dashboard_stats;"
                                                                "list_task_reports, first page;"
                                                                "list_task_reports, one project's first page;"
                                                                "list_task_reports, one result's first page"),
                   check=True)
    print("\n[catalogue-memory] the reports dialog's first page alone on 20,000 reports (goal: 8 clients at once "
          "raise the program's peak by at most 64 MiB over its size at rest, which it comes back to)", flush=True)
    subprocess.run([catalogue], env=dict(os.environ, KELVARIN_BENCH_REPORTS="20000",
                                         KELVARIN_BENCH_COMMAND="list_task_reports, first page"), check=True)


def large_card_rows(program_card_job, folder):
    """What a card job holds must not grow with the card: the program's peak during one job of a big
    card, of small files (4 KiB, so that the largest card fits a tmpfs beside its copies)."""
    for files in (int(80000 * SCALE), int(200000 * SCALE)):
        print(f"\n[card-job-large] {files:,} files of 4 KiB through the program: plan_copy + start_copy, two "
              f"destinations, full verification, 1 round (goal: program peak <= 64 MiB)", flush=True)
        env = dict(os.environ, TMPDIR=folder, KELVARIN_BENCH_SMALL_FILES=str(files), KELVARIN_BENCH_SMALL_FILE_KIB="4",
                   KELVARIN_BENCH_ROUNDS="1")
        subprocess.run([program_card_job], env=env, check=True)
        clear(folder)


def program_transfer_rows(program_transfer, disk):
    """What the program holds for a transfer beyond what its run holds: the preview answered to the
    page, the plan kept until the start, the events and the task list, at each transfer row's count."""
    for files in (int(count * SCALE) for count in TRANSFER_MEMORY_FILES):
        name = f"program-transfer-{files}"
        if ONLY and "program-transfer" not in ONLY and name not in ONLY:
            continue
        rounds = min(ROUNDS, TRANSFER_MEMORY_ROUNDS)
        print(f"\n[{name}] transfer of {files:,} files of 4 KiB in {max(1, files // 5):,} folders through the program "
              f"to two destinations, on disk, {rounds} rounds: plan_file_copy + start_file_copy + the run "
              f"(goal: program peak <= {TRANSFER_MEMORY_GOAL_MIB} MiB; <= 3x cp -r + sync at load 16)", flush=True)
        subprocess.run([program_transfer], env=dict(os.environ, TMPDIR=disk, KELVARIN_BENCH_FILES=str(files),
                                                    KELVARIN_BENCH_ROUNDS=str(rounds)), check=True)
        clear(disk)


# The slow-flush rows: a wrangler's USB, spinning or RAID disk flushes in 2–15 ms, this machine's in 0.1 ms.
SLOW_FLUSH_DELAYS_US = tuple(int(d) for d in os.environ.get("KELVARIN_BENCH_SLOW_FLUSH_DELAYS_US", "2000,10000").split(","))
SLOW_FLUSH_VERIFY = tuple(os.environ.get("KELVARIN_BENCH_SLOW_FLUSH_VERIFY", "quick,full").split(","))
SLOW_FLUSH_ROUNDS = 3
# (name, label, environment of bench_program_card_job): stills and clips.
SLOW_FLUSH_CARDS = (("slow-flush-stills", "20,000 files of 16 KiB", {}),
                    ("slow-flush-clips", "4 clips of 192 MiB", {"KELVARIN_BENCH_CLIP_MB": "768", "KELVARIN_BENCH_CLIPS": "4"}))
SLOW_FLUSH_CARD_GOAL = 1.2
SLOW_FLUSH_TRANSFER_GOAL = 2
SLOW_FLUSH_TRANSFER_FILES = 20000


def slow_flush_environment(delay_us, log):
    """What a command's environment gains to run on the slow disk, its flushing calls counted in `log`."""
    return {"LD_PRELOAD": os.environ["KELVARIN_BENCH_SLOW_FLUSH_LIBRARY"], "KELVARIN_BENCH_FLUSH_DELAY_US": str(delay_us),
            "KELVARIN_BENCH_FLUSH_LOG": log}


def slow_flush_card_rows(program_card_job, disk):
    """Card jobs through the program against the cold tools, both on the slow disk (the program's own
    benchmark prints each table, with its flushing calls per job)."""
    rounds = min(ROUNDS, SLOW_FLUSH_ROUNDS)
    for delay in SLOW_FLUSH_DELAYS_US:
        for name, card, card_env in SLOW_FLUSH_CARDS:
            if ONLY and "slow-flush" not in ONLY and "slow-flush-card-job" not in ONLY and name not in ONLY:
                continue
            for verify in SLOW_FLUSH_VERIFY:
                print(f"\n[slow-flush-card-job] {card}, {verify} verification, every flushing call {delay / 1000:g} ms "
                      f"longer, {rounds} rounds (goal: <= {SLOW_FLUSH_CARD_GOAL}x the cold tools; flushing calls "
                      f"growing with the batches, not the files)", flush=True)
                env = dict(os.environ, TMPDIR=disk, KELVARIN_BENCH_ROUNDS=str(rounds), KELVARIN_BENCH_VERIFY=verify,
                           KELVARIN_BENCH_FLUSH_DELAY_US=str(delay), **card_env)
                subprocess.run([program_card_job], env=env, check=True)
                clear(disk)


def slow_flush_transfer_rows(transfer, disk):
    """The transfer-20000 row's transfer against cp -r to both + sync, on the disk as it is and on the
    slow disk, interleaved in a rotating order, with each run's flushing calls."""
    q = shlex.quote
    files = max(12, int(SLOW_FLUSH_TRANSFER_FILES * SCALE))
    rounds = min(ROUNDS, SLOW_FLUSH_ROUNDS)
    src, d1, d2, catalogue = (os.path.join(disk, f"slow-{x}") for x in ("src", "d1", "d2", "catalogue"))
    log = os.path.join(disk, "flushes.log")
    make_foldered(src, files)
    contenders = [("transfer: two destinations, durable", f"{transfer} {q(catalogue)} {q(src)} {q(d1)} {q(d2)}", True),
                  ("cp -r to both + sync", f"cp -r {q(src)} {q(d1)}/ && cp -r {q(src)} {q(d2)}/ && sync", False)]
    before = os.environ.get("KELVARIN_BENCH_TRANSFER_BEFORE")
    if before:
        contenders.append(("transfer before", contenders[0][1].replace(transfer, before, 1), True))
    print(f"\n[slow-flush-transfer] transfer of {files:,} files of 4 KiB in {max(1, files // 5):,} folders to two "
          f"destinations, on disk, {rounds} rounds, every flushing call of the transfer and of the tools 0 (the disk "
          f"as it is), " + " and ".join(f"{d / 1000:g}" for d in SLOW_FLUSH_DELAYS_US) + f" ms longer (goal: <= "
          f"{SLOW_FLUSH_TRANSFER_GOAL}x cp -r + sync at every flush time)")
    print(f"{'':52s} {'median s':>9s} {'min-max s':>15s} {'÷ cp':>6s} {'flushes':>8s} {'CPU s':>7s} {'load':>5s}")
    for delay in (0,) + SLOW_FLUSH_DELAYS_US:
        results = {label: [] for label, _, _ in contenders}
        calls = {label: [] for label, _, _ in contenders}
        for round_index in range(rounds):
            for k in range(len(contenders)):
                label, command, _ = contenders[(k + round_index) % len(contenders)]
                empty(d1, d2, catalogue)()
                subprocess.run(["sync"])
                read_through([src])
                if os.path.exists(log):
                    os.remove(log)
                env = dict(os.environ if label.startswith("transfer") else TOOLS_ENV,
                           **slow_flush_environment(delay, log))
                results[label].append(run(command, env))
                calls[label].append(os.path.getsize(log) if os.path.exists(log) else 0)
        cp = statistics.median(r[0] for r in results["cp -r to both + sync"])
        for label, _, _ in contenders:
            runs = results[label]
            median = statistics.median(r[0] for r in runs)
            ratio = f"{median / cp:.2f}" if label != "cp -r to both + sync" else ""
            spread = f"{min(r[0] for r in runs):.3f}-{max(r[0] for r in runs):.3f}"
            print(f"{label + f', +{delay / 1000:g} ms':52s} {median:9.3f} {spread:>15s} {ratio:>6s} "
                  f"{statistics.median(calls[label]):8.0f} {statistics.median(r[2] for r in runs):7.2f} "
                  f"{runs[0][3]:5.1f}", flush=True)
    clear(disk)


def cleanup_rows(cleanup, resume, disk):
    """A small-file project's cleanup against a clip project's, and a resumed small-file copy (their
    drivers print the rows)."""
    if cleanup and (not ONLY or "cleanup" in ONLY):
        print("\n[cleanup] an archived project's local copy proven against its archive and moved to the Trash",
              flush=True)
        subprocess.run([cleanup], env=dict(os.environ, TMPDIR=disk), check=True)
        clear(disk)
    if resume and (not ONLY or "resume" in ONLY):
        print("\n[resume] a copy stopped at its verification, resumed: every file found in place and proven",
              flush=True)
        subprocess.run([resume], env=dict(os.environ, TMPDIR=disk), check=True)
        clear(disk)


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    engine, ipc_bench, program = sys.argv[1], sys.argv[2], sys.argv[3]
    program_card_job = sys.argv[4] if len(sys.argv) > 4 else ""
    plan = sys.argv[5] if len(sys.argv) > 5 else ""
    transfer = sys.argv[6] if len(sys.argv) > 6 else ""
    catalogue = sys.argv[7] if len(sys.argv) > 7 else ""
    cleanup = sys.argv[8] if len(sys.argv) > 8 else ""
    resume = sys.argv[9] if len(sys.argv) > 9 else ""
    program_transfer = sys.argv[10] if len(sys.argv) > 10 else ""
    mem = os.environ.get("KELVARIN_BENCH_MEM") or ("/dev/shm" if is_tmpfs("/dev/shm") else "")
    if mem and not is_tmpfs(mem):
        mem = ""
    disk_base = os.environ.get("KELVARIN_BENCH_DIR", "/var/tmp")
    # Folders of this run's own: two suites on one machine never delete each other's data.
    disk = tempfile.mkdtemp(prefix="kelvarin-bench-", dir=disk_base)
    mem_dir = tempfile.mkdtemp(prefix="kelvarin-bench-", dir=mem) if mem else ""

    print(f"load average at start: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; "
          f"{ROUNDS} rounds, scale {SCALE:g}; disk data in {disk_base}")
    if not mem_dir:
        print("no tmpfs folder available (KELVARIN_BENCH_MEM): memory-bound scenarios skipped")
    scenarios = (copy_scenarios(engine, mem_dir, disk) + verify_scenarios(engine, disk) + [scan_scenario(engine, disk)]
                 + transfer_scenarios(transfer, disk))
    for program_path, before in ((engine, os.environ.get("KELVARIN_BENCH_BEFORE")),
                                 (transfer, os.environ.get("KELVARIN_BENCH_TRANSFER_BEFORE"))):
        if not (program_path and before):
            continue
        for scenario in scenarios:
            scenario.contenders += [(label.replace(":", " before:", 1), command.replace(program_path, before, 1), label)
                                    for label, command, role in scenario.contenders
                                    if role is True and command.startswith(program_path)]
    header = (f"{'':52s} {'median s':>9s} {'min-max s':>15s} {'engine ÷':>9s} {'peak RSS':>10s} {'CPU s':>7s}"
              f" {'load':>5s}")
    try:
        for scenario in scenarios:
            if ONLY and scenario.name not in ONLY:
                continue
            scenario.make()
            results = measure(scenario)
            goal = f" (goal: {scenario.goal})" if scenario.goal else ""
            print(f"\n[{scenario.name}] {scenario.title}{goal}\n{header}")
            first_engine = next(label for label, _, role in scenario.contenders if role is True)
            medians = {label: statistics.median(r[0] for r in runs) for label, runs in results.items()}
            for label, _, role in scenario.contenders:
                runs = results[label]
                rss = max(r[1] for r in runs)
                cpu = statistics.median(r[2] for r in runs)
                ratio = "" if role is True else f"{medians[role or first_engine] / medians[label]:.2f}"
                spread = f"{min(r[0] for r in runs):.3f}-{max(r[0] for r in runs):.3f}"
                load = runs[0][3]
                print(f"{label:52s} {medians[label]:9.3f} {spread:>15s} {ratio:>9s} {rss:7.1f} MiB {cpu:7.2f} {load:5.1f}",
                      flush=True)
            for folder in filter(None, (disk, mem_dir)):
                clear(folder)
        # The program's own rows: each benchmark interleaves its contenders and prints its table.
        if program_card_job and (not ONLY or "card-job" in ONLY):
            for where, folder in (("tmpfs", mem_dir), ("disk", disk)):
                if not folder:
                    continue
                print(f"\n[card-job {where}] through the program: plan_copy + start_copy, two destinations, "
                      f"full verification (goal: <= {1.3 if where == 'tmpfs' else 1.5}x the cold tools, "
                      "program peak <= 64 MiB)", flush=True)
                subprocess.run([program_card_job], env=dict(os.environ, TMPDIR=folder), check=True)
                clear(folder)
        if os.environ.get("KELVARIN_BENCH_SLOW_FLUSH_LIBRARY"):
            if program_card_job and (not ONLY or any(n.startswith("slow-flush") and n != "slow-flush-transfer"
                                                     for n in ONLY)):
                slow_flush_card_rows(program_card_job, disk)
            if transfer and (not ONLY or "slow-flush" in ONLY or "slow-flush-transfer" in ONLY):
                slow_flush_transfer_rows(transfer, disk)
        if program_card_job and (not ONLY or "card-job-large" in ONLY):
            large_card_rows(program_card_job, mem_dir or disk)
        if plan and (not ONLY or "plan" in ONLY):
            plan_rows(plan)
        if program and (not ONLY or "start-up" in ONLY or "idle" in ONLY):
            program_startup_rows(program, transfer, disk)
        if program and (not ONLY or "idle" in ONLY):
            program_idle_rows(program)
        if program_transfer:
            program_transfer_rows(program_transfer, disk)
        idle_after_transfers_rows(program, transfer, disk)
        catalogue_rows(catalogue)
        cleanup_rows(cleanup, resume, disk)
        if program and (not ONLY or "ipc" in ONLY):
            print("\n[ipc] round trip of one small command on a kept-alive connection")
            subprocess.run([ipc_bench, program, "500"], check=True)
    finally:
        for folder in filter(None, (disk, mem_dir)):
            shutil.rmtree(folder, ignore_errors=True)
    print(f"\nload average at end: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
