#!/usr/bin/python3
"""Kill trials of editors of the exam table, run by hand for the reliability figures.

    tests/tools/edit_kill_trials.py TABLE_TOOL EDITOR [--trials N] [--rows R]
        [--mode rename|delete|mixed] [--edits E] [--seed S] [--max-delay SECONDS]

TABLE_TOOL is brelvane-table, EDITOR brelvane-edit-loop (built in tests/). Each trial copies a
table of R exams (made once with `create` and `import`), starts three editors of E edits each
on it (renames that move NOM's key in both tags, deletions, or both) and a reader that lists
the table with `dump` in a loop, and kills one editor with SIGKILL at a random moment; the
other two finish. Then, before anything else opens the table:
  - `dump` (the next open, which heals what a stopped writer left) is compared with the live
    rows an outside reader (dbfread) sees: exams hidden (a live row the listing lacks) and
    exams listed twice;
  - `check` tells whether the table and its index agree (no reindex ever runs).
Prints one line per trial and the totals, with the seed (SEED, or the environment variable
BRELVANE_TRIAL_SEED, or a random one) to replay them.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import dbfread


def live_prenoms(path):
    return [r["PRENOM"] for r in dbfread.DBF(path, encoding="cp850")]


def dump_rows(tool, data):
    out = subprocess.run([tool, "dump", data], capture_output=True, text=True)
    lines = out.stdout.splitlines()[1:]
    return [line.split(";")[:2] for line in lines], out.returncode, out.stderr


def make_base(tool, work, rows, rnd):
    base = os.path.join(work, "base")
    subprocess.run([tool, "create", base], check=True, capture_output=True)
    csv = os.path.join(work, "base.csv")
    with open(csv, "w", encoding="utf-8") as f:
        f.write("NOM;PRENOM;FREQUENCE;MAXIMAL\n")
        for r in range(1, rows + 1):
            f.write("N%06d;p%d;%d;%d\n" % (rnd.randrange(1000000), r, 40 + rnd.randrange(100),
                                          300 + rnd.randrange(200)))
    subprocess.run([tool, "import", csv, base], check=True, capture_output=True)
    return base


def reader_loop(tool, data, stop, counts):
    while not stop.is_set():
        out = subprocess.run([tool, "dump", data], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
        counts[0] += 1
        counts[1] += "rebuilt from the table" in out.stderr


def trial(tool, editor, base, mode, edits, rnd, work, max_delay):
    data = tempfile.mkdtemp(dir=work)
    shutil.rmtree(data)
    shutil.copytree(base, data)
    table = os.path.join(data, "brelvane.DBF")
    stop = threading.Event()
    listings = [0, 0]
    reader = threading.Thread(target=reader_loop, args=(tool, data, stop, listings))
    reader.start()
    editors = [subprocess.Popen([editor, data, mode, str(edits), str(rnd.randrange(1 << 30))],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
               for _ in range(3)]
    victim = rnd.randrange(3)
    time.sleep(rnd.uniform(0.01, max_delay))
    editors[victim].send_signal(signal.SIGKILL)
    outputs = [p.communicate()[0] for p in editors]
    codes = [p.returncode for p in editors]
    stop.set()
    reader.join()
    killed = codes[victim] < 0
    # Rebuilds made while the trial ran: by the surviving editors (the next writer heals) and
    # by the reader's listings.
    healed_live = listings[1]
    for i, out in enumerate(outputs):
        fields = (out or "").split()
        if i != victim and len(fields) > 1:
            healed_live += int(fields[1]) > 0
    failed = sum(1 for i, c in enumerate(codes) if i != victim and c != 0)

    live = live_prenoms(table)
    rows, dump_status, dump_err = dump_rows(tool, data)
    listed = [prenom for _, prenom in rows]
    # The names are N and six digits: name order is the order of the text. An exam listed
    # after a greater name sits where its key, not its name, puts it (a stale key).
    names = [nom for nom, _ in rows]
    misplaced = sum(1 for a, b in zip(names, names[1:]) if b < a)
    healed = "rebuilt from the table" in dump_err
    hidden = len(set(live) - set(listed))
    twice = len(listed) - len(set(listed))
    extra = len(set(listed) - set(live))
    check = subprocess.run([tool, "check", data], capture_output=True, text=True)
    consistent = check.returncode == 0 and check.stdout.endswith("no problem found\n")
    shutil.rmtree(data)
    return dict(killed=killed, healed=healed, healed_live=healed_live, hidden=hidden,
                twice=twice, extra=extra, misplaced=misplaced, dump_status=dump_status, consistent=consistent, editors_failed=failed,
                listings=listings[0], check=check.stdout if not consistent else "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("editor")
    parser.add_argument("--trials", type=int, default=200)
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--mode", choices=["rename", "delete", "mixed"], default="rename")
    parser.add_argument("--edits", type=int, default=300)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--max-delay", type=float, default=0.5,
                        help="latest kill, in seconds after the editors start; keep it below"
                        " an editor's duration")
    args = parser.parse_args()
    seed = args.seed
    if seed is None and os.environ.get("BRELVANE_TRIAL_SEED"):
        seed = int(os.environ["BRELVANE_TRIAL_SEED"])
    if seed is None:
        seed = random.randrange(1 << 30)
    print("seed %d" % seed, flush=True)
    rnd = random.Random(seed)
    tool = os.path.abspath(args.tool)
    editor = os.path.abspath(args.editor)
    totals = dict(killed=0, healed=0, healed_live=0, inconsistent=0, hidden=0, twice=0, extra=0,
                  misplaced=0, tables_misplacing=0, tables_hiding=0, tables_twice=0,
                  dump_failed=0, editors_failed=0)
    with tempfile.TemporaryDirectory() as work:
        base = make_base(tool, work, args.rows, rnd)
        for n in range(args.trials):
            r = trial(tool, editor, base, args.mode, args.edits, rnd, work, args.max_delay)
            totals["killed"] += r["killed"]
            totals["healed"] += r["healed"]
            totals["healed_live"] += r["healed_live"] > 0
            totals["inconsistent"] += not r["consistent"]
            for k in ("hidden", "twice", "extra", "misplaced", "editors_failed"):
                totals[k] += r[k]
            totals["tables_misplacing"] += r["misplaced"] > 0
            totals["tables_hiding"] += r["hidden"] > 0
            totals["tables_twice"] += r["twice"] > 0
            totals["dump_failed"] += r["dump_status"] != 0
            print("trial %d: %s" % (n + 1, {k: v for k, v in r.items() if k != "check"}),
                  r["check"].strip()[:300], flush=True)
    print("seed %d, %s mode, %d trials, %d exams, 3 editors of %d edits, one killed"
          % (seed, args.mode, args.trials, args.rows, args.edits))
    print("killed before the end: %(killed)d; trials whose index was rebuilt while the others"
          " went on (by an editor or a listing): %(healed_live)d; by the next open after the"
          " trial: %(healed)d" % totals)
    print("tables check found inconsistent (no reindex): %(inconsistent)d" % totals)
    print("at the next open: exams hidden %(hidden)d (in %(tables_hiding)d tables), listed twice"
          " %(twice)d (in %(tables_twice)d tables), listed but not live %(extra)d, listed out of"
          " name order %(misplaced)d (in %(tables_misplacing)d tables); dump failures"
          " %(dump_failed)d; editors that failed %(editors_failed)d" % totals)
    return 0


if __name__ == "__main__":
    sys.exit(main())
