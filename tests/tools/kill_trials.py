#!/usr/bin/python3
"""Kill trials of brelvane-table import, run by hand for the reliability figures.

    tests/tools/kill_trials.py TOOL [--trials N] [--rows R] [--mode concurrent|single]
                               [--seed S] [--max-delay SECONDS] [--held]

concurrent: four importers of R rows each on one fresh table, one of them killed with SIGKILL
at a random moment; single: one import of R rows, killed. After each trial, before anything
else opens the table, the header is compared with the file and an outside reader (dbfread)
reads the table; then `check` runs (its first open completes an append a dead writer left
half done; no reindex ever runs), then `dump` and dbfread again. Prints one line per trial and
the totals: tables check found inconsistent, rows each reader lost (rows of the finished
importers, and rows the killed one had counted in the header, that a reader does not show),
rows shown twice. Rows the killed importer wrote but had not counted yet are no loss: they
may stay (the next open completes them) or not.

An import of many rows into a table nobody else holds has it alone: its rows go in without
their keys and its tags are built at the end, so a kill lands in its append or its tag build;
the others wait for it. With --held another process holds the table open through each trial
(an import of a pipe that sends nothing), so that every import appends its rows lot by lot with
their keys, as beside another workstation. Keep --max-delay below an import's duration (a kill after the end kills
nothing). The seed (S, or the environment variable BRELVANE_TRIAL_SEED, or a random one) is
printed first and with the totals, to replay the trials.
"""
import argparse
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

import dbfread


def header(path):
    with open(path, "rb") as f:
        head = f.read(32)
    count, hlen, rlen = struct.unpack("<IHH", head[4:12])
    size = os.path.getsize(path)
    return count, (size - hlen) // rlen


def prenoms_dbfread(path):
    return [r["PRENOM"] for r in dbfread.DBF(path, encoding="cp850")]


def prenoms_dump(tool, data):
    out = subprocess.run([tool, "dump", data], capture_output=True, text=True)
    lines = out.stdout.splitlines()[1:]
    return [line.split(";")[1] for line in lines], out.returncode


def write_input(path, importer, rows):
    rnd = random.Random(importer * 7919 + rows)
    with open(path, "w", encoding="utf-8") as f:
        f.write("NOM;PRENOM;FREQUENCE;MAXIMAL\n")
        for r in range(1, rows + 1):
            f.write("NOM%d;w%d-%d;%d;%d\n" % (rnd.randrange(100000), importer, r,
                                            40 + rnd.randrange(100), 300 + rnd.randrange(200)))


def hold(tool, data, table):
    """Another workstation on the table: an import of a pipe that sends its header line and
    then nothing, so that the importers of the trial cannot take the table alone. Returns the
    process and the pipe's writing end; closing that end ends the holder (0 rows)."""
    fifo = os.path.join(data, "holder.fifo")
    os.mkfifo(fifo)
    holder = subprocess.Popen([tool, "import", fifo, data], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    feed = open(fifo, "w")
    feed.write("NOM;PRENOM;FREQUENCE;MAXIMAL\n")
    feed.flush()
    until = time.monotonic() + 10
    while time.monotonic() < until:
        try:
            fds = os.listdir("/proc/%d/fd" % holder.pid)
            if any(os.readlink("/proc/%d/fd/%s" % (holder.pid, fd)) == table for fd in fds):
                return holder, feed
        except OSError:
            pass
        time.sleep(0.01)
    raise RuntimeError("the holder did not open the table")


def trial(tool, mode, rows, rnd, work, max_delay, held=False):
    data = tempfile.mkdtemp(dir=work)
    subprocess.run([tool, "create", data], check=True, capture_output=True)
    table = os.path.join(data, "brelvane.DBF")
    holder = hold(tool, data, os.path.realpath(table)) if held else None
    importers = 4 if mode == "concurrent" else 1
    inputs = []
    for i in range(importers):
        path = os.path.join(data, "in%d.csv" % i)
        write_input(path, i, rows)
        inputs.append(path)
    procs = [subprocess.Popen([tool, "import", p, data], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL) for p in inputs]
    victim = rnd.randrange(importers)
    time.sleep(rnd.uniform(0.02, max_delay))
    procs[victim].send_signal(signal.SIGKILL)
    codes = [p.wait() for p in procs]
    killed = codes[victim] < 0
    if holder:
        holder[1].close()
        if holder[0].wait() != 0:
            raise RuntimeError("the holder failed")

    counted, held = header(table)
    raw = prenoms_dbfread(table)
    # Rows the killed importer had made part of the table: those the header counts (a reader
    # may show more, rows written but not yet counted, which are no loss when they go).
    counted_rows = set(raw[:counted])
    expected = set()
    for i in range(importers):
        if i == victim and killed:
            continue
        expected |= {"w%d-%d" % (i, r) for r in range(1, rows + 1)}
    expected_victim = {p for p in counted_rows if p.startswith("w%d-" % victim)} if killed else set()
    must = expected | expected_victim
    lost_raw = len(must - set(raw))

    check = subprocess.run([tool, "check", data], capture_output=True, text=True)
    consistent = check.returncode == 0 and check.stdout.endswith("no problem found\n")
    repaired = "has been completed" in check.stderr
    dumped, dump_status = prenoms_dump(tool, data)
    after = prenoms_dbfread(table)
    lost_dump = len(must - set(dumped))
    lost_after = len(must - set(after))
    twice = len(dumped) - len(set(dumped))
    counted2, held2 = header(table)
    shutil.rmtree(data)
    return dict(killed=killed, interrupted=held > counted, consistent=consistent,
                repaired=repaired, lost_raw=lost_raw, lost_dump=lost_dump,
                lost_after=lost_after, twice=twice, dump_status=dump_status,
                count_ok=counted2 == held2, check=check.stdout if not consistent else "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--trials", type=int, default=200)
    parser.add_argument("--rows", type=int, default=3000)
    parser.add_argument("--mode", choices=["concurrent", "single"], default="concurrent")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--max-delay", type=float, default=None,
                        help="latest kill, in seconds after the start (default 1.2 concurrent,"
                        " 0.6 single); keep it below an import's duration")
    parser.add_argument("--held", action="store_true",
                        help="another process holds the table open through each trial, so "
                        "that every import appends its rows with their keys, lot by lot")
    args = parser.parse_args()
    seed = args.seed
    if seed is None and os.environ.get("BRELVANE_TRIAL_SEED"):
        seed = int(os.environ["BRELVANE_TRIAL_SEED"])
    if seed is None:
        seed = random.randrange(1 << 30)
    print("seed %d" % seed, flush=True)
    rnd = random.Random(seed)
    max_delay = args.max_delay or (1.2 if args.mode == "concurrent" else 0.6)
    totals = dict(killed=0, interrupted=0, inconsistent=0, repaired=0, lost_raw=0, lost_dump=0,
                  lost_after=0, twice=0, dump_failed=0, count_wrong=0)
    with tempfile.TemporaryDirectory() as work:
        for n in range(args.trials):
            r = trial(os.path.abspath(args.tool), args.mode, args.rows, rnd, work, max_delay,
                      args.held)
            totals["killed"] += r["killed"]
            totals["interrupted"] += r["interrupted"]
            totals["inconsistent"] += not r["consistent"]
            totals["repaired"] += r["repaired"]
            for k in ("lost_raw", "lost_dump", "lost_after", "twice"):
                totals[k] += r[k]
            totals["dump_failed"] += r["dump_status"] != 0
            totals["count_wrong"] += not r["count_ok"]
            print("trial %d: %s" % (n + 1, {k: v for k, v in r.items() if k != "check"}),
                  r["check"].strip()[:300], flush=True)
    print("seed %d, %s mode, %d trials of %d rows%s" % (seed, args.mode, args.trials, args.rows,
                                                      ", the table held" if args.held else ""))
    print("killed before the end: %(killed)d; left with an interrupted append: %(interrupted)d"
          " (completed by check's first open: %(repaired)d)" % totals)
    print("tables check found inconsistent (no reindex): %(inconsistent)d" % totals)
    print("rows lost: dbfread right after the kill %(lost_raw)d, dump %(lost_dump)d, dbfread"
          " after check %(lost_after)d; rows listed twice by dump %(twice)d; dump failures"
          " %(dump_failed)d; header counts wrong afterwards %(count_wrong)d" % totals)
    return 0


if __name__ == "__main__":
    sys.exit(main())
