#!/usr/bin/env python3
"""Throughput, latency, memory and accuracy of vexosift side by side with peers.

Called by scripts/bench, which builds the programs and installs the peers
(spamprobe, bmf) first. Every figure is measured in this run on this machine,
each program on the same split of the public corpus as scripts/demo, and the
ratios are ours divided by the peer's.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo  # noqa: E402  (corpus fetch and split)


def write_mbox(path, files):
    """An mbox of the messages; body lines beginning "From " are quoted."""
    size = 0
    with open(path, "wb") as out:
        for f in files:
            with open(f, "rb") as m:
                lines = m.read().split(b"\n")
            if not lines[0].startswith(b"From "):
                out.write(b"From bench@localhost Thu Jan  1 00:00:00 2004\n")
            for i, line in enumerate(lines):
                if i > 0 and line.startswith(b"From "):
                    line = b">" + line
                out.write(line + b"\n")
            out.write(b"\n")
    size = os.path.getsize(path)
    return size


def run(cmd, stdin=None, env=None):
    """Runs a command; returns (seconds, peak RSS in kB, stdout bytes, status)."""
    with open(stdin, "rb") if stdin else open(os.devnull, "rb") as inp:
        start = time.monotonic()
        proc = subprocess.Popen(cmd, stdin=inp, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        out = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return elapsed, usage.ru_maxrss, out, proc.returncode


def median_range(values):
    return statistics.median(values), min(values), max(values)


def fmt(m):
    med, lo, hi = m
    return f"{med:10.1f} ({lo:.1f}-{hi:.1f})"


class Program:
    name = ""

    def __init__(self, workdir):
        self.db = os.path.join(workdir, self.name + "-db")

    def reset(self):
        shutil.rmtree(self.db, ignore_errors=True)
        os.makedirs(self.db, exist_ok=True)

    def db_size(self):
        total = 0
        for root, _, names in os.walk(self.db):
            total += sum(os.path.getsize(os.path.join(root, n)) for n in names)
        return total


class Vexosift(Program):
    name = "vexosift"

    def __init__(self, workdir, bindir):
        super().__init__(workdir)
        self.bin = os.path.join(bindir, "vexosift")

    def train(self, ham, spam):
        t1 = run([self.bin, "-C", "-d", self.db, "-n", "-M"], ham)
        t2 = run([self.bin, "-C", "-d", self.db, "-s", "-M"], spam)
        return t1[0] + t2[0], max(t1[1], t2[1])

    def classify(self, mbox):
        t, rss, out, _ = run([self.bin, "-C", "-d", self.db, "-M", "-t"], mbox)
        verdicts = [line[:1] == b"Y" for line in out.splitlines() if line]
        return t, rss, verdicts

    def one(self, message):
        return run([self.bin, "-C", "-d", self.db], message)

    def verdict(self, message):
        return self.one(message)[3] == 0


class Spamprobe(Program):
    name = "spamprobe"

    def train(self, ham, spam):
        t1 = run(["spamprobe", "-Y", "-c", "-d", self.db, "good", ham])
        t2 = run(["spamprobe", "-Y", "-d", self.db, "spam", spam])
        return t1[0] + t2[0], max(t1[1], t2[1])

    def classify(self, mbox):
        t, rss, out, _ = run(["spamprobe", "-Y", "-d", self.db, "score", mbox])
        verdicts = [line.split()[0] == b"SPAM" for line in out.splitlines() if line.strip()]
        return t, rss, verdicts

    def one(self, message):
        return run(["spamprobe", "-Y", "-d", self.db, "score"], message)

    def verdict(self, message):
        return self.one(message)[2].split()[:1] == [b"SPAM"]


class Bmf(Program):
    name = "bmf"

    def train(self, ham, spam):
        t1 = run(["bmf", "-d", self.db, "-n", "-i", ham])
        t2 = run(["bmf", "-d", self.db, "-s", "-i", spam])
        return t1[0] + t2[0], max(t1[1], t2[1])

    def classify(self, mbox):
        t, rss, out, _ = run(["bmf", "-d", self.db, "-t", "-i", mbox])
        # one "# Spamicity: x" line per message; the program calls 0.9 and above spam
        verdicts = [float(line.split()[2]) >= 0.9 for line in out.splitlines() if line.startswith(b"# Spamicity:")]
        return t, rss, verdicts

    def one(self, message):
        return run(["bmf", "-d", self.db, "-t"], message)

    def verdict(self, message):
        out = self.one(message)[2]
        return any(float(l.split()[2]) >= 0.9 for l in out.splitlines() if l.startswith(b"# Spamicity:"))


def measure(program, sets, mboxes, repeats, singles):
    figures = {"train": [], "classify": [], "mbps": [], "latency": [], "rss": [], "accuracy": None, "fp": None}
    test_count = len(sets["test"]["ham"]) + len(sets["test"]["spam"])
    train_count = len(sets["train"]["ham"]) + len(sets["train"]["spam"])
    for _ in range(repeats):
        program.reset()
        seconds, rss = program.train(mboxes["train_ham"], mboxes["train_spam"])
        figures["train"].append(train_count / seconds)
        figures["rss"].append(rss)
        seconds, rss, verdicts = program.classify(mboxes["test"])
        figures["classify"].append(test_count / seconds)
        figures["mbps"].append(mboxes["test_size"] / seconds / 1e6)
        figures["rss"].append(rss)
        if len(verdicts) != test_count and figures["accuracy"] is None:
            # The program split the mbox differently: score each message on its own.
            verdicts = [program.verdict(f) for f in sets["test"]["ham"] + sets["test"]["spam"]]
        if len(verdicts) == test_count:
            n_ham = len(sets["test"]["ham"])
            fp = sum(verdicts[:n_ham])
            fn = sum(1 for v in verdicts[n_ham:] if not v)
            figures["accuracy"] = 100.0 * (test_count - fp - fn) / test_count
            figures["fp"] = fp
        lat = []
        for m in singles:
            seconds, rss, _, _ = program.one(m)
            lat.append(seconds * 1000)
            figures["rss"].append(rss)
        figures["latency"].append(statistics.median(lat))
    figures["size"] = program.db_size()
    return figures


def server_figures(bindir, db, singles, workdir):
    """Vornpost request latency and rate with 1 and 8 concurrent clients."""
    rundir = os.path.join(workdir, "run")
    env = dict(os.environ, VORNGATE_RUNDIR=rundir)
    server = demo.start_server(bindir, rundir)
    client = os.path.join(bindir, "Vornpost")
    try:
        out = {}
        for clients in (1, 8):
            latencies = []
            lock = threading.Lock()

            def worker(chunk):
                for m in chunk:
                    start = time.monotonic()
                    subprocess.run([client, "-C", "-d", db, "-I", m], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
                    with lock:
                        latencies.append((time.monotonic() - start) * 1000)

            chunks = [singles[i::clients] for i in range(clients)]
            threads = [threading.Thread(target=worker, args=(c,)) for c in chunks]
            start = time.monotonic()
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            elapsed = time.monotonic() - start
            out[clients] = (statistics.median(latencies), len(singles) / elapsed)
        return out
    finally:
        demo.stop_server(server)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--singles", type=int, default=200, help="messages for the per-process latency")
    cache_default = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"),
                                 "vexosift-corpus")
    parser.add_argument("--cache", default=os.environ.get("VEXO_CORPUS_CACHE", cache_default))
    args = parser.parse_args()

    sets = demo.split(demo.fetch_corpus(args.cache))
    work = tempfile.mkdtemp(prefix="vexosift-bench.")
    try:
        mboxes = {
            "train_ham": os.path.join(work, "train-ham.mbox"),
            "train_spam": os.path.join(work, "train-spam.mbox"),
            "test": os.path.join(work, "test.mbox"),
        }
        write_mbox(mboxes["train_ham"], sets["train"]["ham"])
        write_mbox(mboxes["train_spam"], sets["train"]["spam"])
        mboxes["test_size"] = write_mbox(mboxes["test"], sets["test"]["ham"] + sets["test"]["spam"])
        test = sets["test"]["ham"] + sets["test"]["spam"]
        singles = test[:: max(1, len(test) // args.singles)][: args.singles]

        programs = [Vexosift(work, args.bin)]
        for cls in (Spamprobe, Bmf):
            if shutil.which(cls.name):
                programs.append(cls(work))
        results = {}
        for p in programs:
            demo.say(f"measuring {p.name} ...")
            results[p.name] = measure(p, sets, mboxes, args.repeats, singles)

        ours = programs[0]
        ours.reset()
        ours.train(mboxes["train_ham"], mboxes["train_spam"])
        srv = server_figures(args.bin, ours.db, singles, work)

        demo.say("")
        demo.say(f"{'program':<10} {'train msg/s':>24} {'classify msg/s':>24} {'MB/s':>24} "
                 f"{'latency ms':>24} {'peak RSS kB':>12} {'db MB':>7} {'accuracy':>9} {'FP':>4}")
        for name, f in results.items():
            acc = f"{f['accuracy']:.2f}%" if f["accuracy"] is not None else "n/a"
            demo.say(f"{name:<10} {fmt(median_range(f['train'])):>24} {fmt(median_range(f['classify'])):>24} "
                     f"{fmt(median_range(f['mbps'])):>24} {fmt(median_range(f['latency'])):>24} "
                     f"{max(f['rss']):>12} {f['size'] / 1e6:>7.2f} {acc:>9} {f['fp'] if f['fp'] is not None else '':>4}")
        demo.say("")
        for c, (lat, rate) in srv.items():
            demo.say(f"vorngate2 via Vornpost, {c} client{'s' if c > 1 else ''}: median {lat:.2f} ms, "
                     f"{rate:.0f} requests/s")
        me = results["vexosift"]
        for name, f in results.items():
            if name == "vexosift":
                continue
            demo.say("")
            demo.say(f"vexosift / {name} (same run):")
            demo.say(f"  training rate        {statistics.median(me['train']) / statistics.median(f['train']):6.2f}x")
            demo.say(f"  classification rate  {statistics.median(me['classify']) / statistics.median(f['classify']):6.2f}x")
            demo.say(f"  one-shot latency     {statistics.median(me['latency']) / statistics.median(f['latency']):6.2f}x")
            demo.say(f"  Vornpost latency     {srv[1][0] / statistics.median(f['latency']):6.2f}x")
            demo.say(f"  peak memory          {max(me['rss']) / max(f['rss']):6.2f}x")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
