#!/usr/bin/env python3
"""Load and fault soak of vorngate2: many concurrent clients for a while.

Called by scripts/soak (which builds first) and, in a short form, by CTest.

A server (a copy of the built one, so that a rebuild cannot disturb it) runs in a private runtime directory with a fresh wordlist directory
and is trained with the fixture messages of tests/fixtures/soak. Then CLIENTS
loops run for SECONDS, each picking one action after another:

  classify      Vornpost -d WL -B msgs/X          reply 1 (spam) or 2 (good)
  register      Vornpost -d WL -s|-n -B msgs/...   reply 1; its messages counted
  killed        a Vornpost killed after a random few milliseconds, classifying
                or registering (a registration that may or may not have landed)
  remote        the same over the network with the shared key (Vornpost
                -remote), a client with the wrong key (refused), and bytes
                that are not the protocol sent to the network port (a
                greeting too short waits out the server's handshake deadline)
  raw faults    the wire format by hand: garbage greeting, connect and leave,
                half a header, a count of 0, oversize data, header without
                data, data cut short, a whole request and gone before the
                reply (also for registrations), and a well-formed request

Every reply is checked against what it must be; a fault connection must be
closed by the server without a reply. At the end the wordlist's message counts
(.MSG_COUNT, read with dpmgr) must equal the training plus the acknowledged
registrations, plus at most what the killed registration clients sent. The
server's resident memory and open descriptors are sampled all along: the last
minute's memory peak may not exceed the first minute's beyond a small
tolerance (thirds of a run shorter than two minutes), the descriptors may
never exceed what the clients can hold open, and once the clients are gone
they must fall back to the idle count measured before the load. The server's
console may show only the messages of the faults committed. The clients are
threads of a few driver processes (--procs). Exits 1 on any failure, after a
summary; --keep leaves the work directory (logs, samples.tsv, failures.txt).
"""

import argparse
import multiprocessing
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
FIXTURES = os.path.join(REPO, "tests", "fixtures", "soak")

GREETING = b"KNOCKING\0"
ANSWER = b"WELCOMED\0"
ACCEPTED = b"\x06"
INSTANCES = 32
PASSES = 72
REPLY_SPAM, REPLY_GOOD = 1, 2  # run status + 1
REPLY_REGISTERED = 1           # a registration scores nothing

# Relative weights of the actions in a client loop.
ACTIONS = [
    ("classify", 50),
    ("register", 24),
    ("killed_classify", 3),
    ("killed_register", 4),
    ("raw_request", 4),
    ("raw_garbage", 2),
    ("raw_leave", 2),
    ("raw_half_header", 2),
    ("raw_zero_count", 1),
    ("raw_oversize", 2),
    ("raw_no_data", 2),
    ("raw_short_data", 1),
    ("raw_gone_before_reply", 2),
    ("raw_register_gone", 2),
    ("remote_classify", 4),
    ("remote_register", 2),
    ("remote_wrong_key", 1),
    ("remote_garbage", 1),
]


# What the server prints for the faults the clients commit; anything else on its
# console during the load is a finding.
EXPECTED_CONSOLE = re.compile(
    r"0 Start Thread  idd=\d+"
    r"|Error HandShake pipe rc=(101|1), exit\(2\) from thread \d+\n"
    r"|Фигня: RecvCmdFromClient Get \d+ bytes, cmd=[0-9a-f]+, data=\[[0-9a-f]+\]\n")


def pair(first, second):
    return first.to_bytes(4, "little") + second.to_bytes(4, "little")


class Stats:
    """Everything the clients found, under one lock."""

    def __init__(self):
        self.lock = threading.Lock()
        self.count = {}
        self.latency = {"classify": [], "register": [], "remote": []}
        self.failures = []
        self.acked = {"spam": 0, "good": 0}
        self.maybe = {"spam": 0, "good": 0}  # sent by clients that were killed or left

    def add(self, kind, n=1):
        with self.lock:
            self.count[kind] = self.count.get(kind, 0) + n

    def fail(self, text):
        with self.lock:
            self.failures.append(f"{time.strftime('%H:%M:%S')} {text}")

    def export(self):
        return {"count": self.count, "latency": self.latency, "failures": self.failures, "acked": self.acked,
                "maybe": self.maybe}

    def merge(self, d):
        for k, v in d["count"].items():
            self.count[k] = self.count.get(k, 0) + v
        for k, v in d["latency"].items():
            self.latency[k].extend(v)
        self.failures.extend(d["failures"])
        for k in ("spam", "good"):
            self.acked[k] += d["acked"][k]
            self.maybe[k] += d["maybe"][k]


class Soak:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="vexo-soak.")
        # Copies, so that a rebuild while the soak runs does not pull the programs away.
        self.bin = os.path.join(self.work, "bin")
        os.mkdir(self.bin)
        for prog in ("vorngate2", "Vornpost"):
            shutil.copy2(os.path.join(os.path.abspath(args.bin), prog), self.bin)
        self.rundir = os.path.join(self.work, "run")
        self.wl = os.path.join(self.work, "wl")
        os.mkdir(self.wl, 0o700)
        os.mkdir(os.path.join(self.work, "msgs"))
        self.spam, self.good = [], []
        for name in sorted(os.listdir(FIXTURES)):
            shutil.copy(os.path.join(FIXTURES, name), os.path.join(self.work, "msgs", name))
            # Relative to the server's working directory: "/" would begin an option cluster.
            rel = "msgs/" + name
            (self.spam if name.startswith("spam") else self.good).append(rel)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("XDG_RUNTIME_DIR", "VORNGATE_LISTEN", "VORNGATE_KEYFILE", "VEXOSIFT_DIR",
                                 "VEXODIR", "POSIXLY_CORRECT")}
        self.env.update(VORNGATE_RUNDIR=self.rundir, HOME=self.work)
        # Remote clients: the server listens on the loopback with a key; the
        # clients have a runtime directory of their own, so only the network
        # reaches the server for them.
        self.key = self.secret_file("key")
        self.wrong_key = self.secret_file("wrong-key")
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        self.machine = f"127.0.0.1:{self.port}"
        self.server_env = dict(self.env, VORNGATE_LISTEN=self.machine, VORNGATE_KEYFILE=self.key)
        self.remote_env = dict(self.env, VORNGATE_KEYFILE=self.key,
                               VORNGATE_RUNDIR=os.path.join(self.work, "client-run"))
        self.stats = Stats()
        self.samples = []  # (seconds since the load began, rss kB, fds)
        self.server = None
        self.stop = threading.Event()
        self.server_gone = multiprocessing.Event()  # seen by the driver processes

    def secret_file(self, name):
        path = os.path.join(self.work, name)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, os.urandom(24).hex().encode() + b"\n")
        os.close(fd)
        return path

    # ---- the server ----

    def start_server(self):
        out = open(os.path.join(self.work, "server.out"), "wb")
        err = open(os.path.join(self.work, "server.err"), "wb")
        self.server = subprocess.Popen([os.path.join(self.bin, "vorngate2")], cwd=self.work, env=self.server_env,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err, start_new_session=True)
        out.close()
        err.close()
        sock = os.path.join(self.rundir, "PIPE", "VORNGATE")
        for _ in range(1000):
            if os.path.exists(sock) and self.port_open():
                return
            if self.server.poll() is not None:
                break
            time.sleep(0.01)
        raise SystemExit(f"soak: the server did not start:\n{self.server_log()}")

    def port_open(self):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def server_log(self, tail=2000):
        text = ""
        for name in ("server.out", "server.err"):
            try:
                with open(os.path.join(self.work, name), "rb") as f:
                    data = f.read()
                text += f"--- {name} (last {tail} bytes)\n" + data[-tail:].decode("utf-8", "replace") + "\n"
            except OSError:
                pass
        return text

    def stop_server(self):
        if self.server and self.server.poll() is None:
            self.server.send_signal(signal.SIGINT)
            try:
                self.server.wait(10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()

    def sample(self):
        pid = self.server.pid
        rss = 0
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        return rss, fds

    def sampler(self, start, interval):
        while not self.stop.wait(interval):
            if self.server.poll() is not None:
                self.server_gone.set()
                return
            try:
                rss, fds = self.sample()
            except OSError:
                continue
            self.samples.append((time.monotonic() - start, rss, fds))

    def counts(self):
        """The wordlist's message counts (spam, good)."""
        db = os.path.join(self.wl, "wordlist.db")
        r = subprocess.run(["dpmgr", "get", "-ox", db, ".MSG_COUNT"], capture_output=True, text=True)
        if r.returncode != 0:
            raise SystemExit(f"soak: dpmgr cannot read {db}: {r.stderr.strip()}")
        raw = bytes(int(h, 16) for h in r.stdout.split())
        return int.from_bytes(raw[0:4], "little"), int.from_bytes(raw[4:8], "little")

    # ---- clients ----

    def vornpost(self, args, remote=False):
        where = ["-remote", self.machine] if remote else []
        return [os.path.join(self.bin, "Vornpost")] + where + ["-d", self.wl] + args

    def post(self, args, remote=False, env=None):
        t0 = time.monotonic()
        r = subprocess.run(self.vornpost(args, remote), cwd=self.work, stdin=subprocess.DEVNULL,
                           env=env or (self.remote_env if remote else self.env), capture_output=True)
        return r.returncode, time.monotonic() - t0, r.stdout.decode("utf-8", "replace")

    def pick_registration(self, rng):
        kind = rng.choice(("spam", "good"))
        pool = self.spam if kind == "spam" else self.good
        msgs = rng.sample(pool, rng.randint(1, len(pool)))
        return kind, ["-s" if kind == "spam" else "-n", "-B"] + msgs, len(msgs)

    def pick_classify(self, rng):
        if rng.random() < 0.5:
            return ["-B", rng.choice(self.spam)], REPLY_SPAM
        return ["-B", rng.choice(self.good)], REPLY_GOOD

    def classify(self, rng):
        args, expect = self.pick_classify(rng)
        status, took, out = self.post(args)
        if status != expect:
            self.stats.fail(f"classify {args[-1]}: exit {status}, expected {expect} {out.strip()[:200]}")
            return
        with self.stats.lock:
            self.stats.latency["classify"].append(took)

    def register(self, rng):
        kind, args, n = self.pick_registration(rng)
        status, took, out = self.post(args)
        if status != REPLY_REGISTERED:
            self.stats.fail(f"register {kind} x{n}: exit {status}, expected {REPLY_REGISTERED} {out.strip()[:200]}")
            return
        with self.stats.lock:
            self.stats.acked[kind] += n
            self.stats.latency["register"].append(took)

    def remote(self, rng, action):
        if action == "remote_classify":
            args, expect = self.pick_classify(rng)
        elif action == "remote_register":
            kind, args, n = self.pick_registration(rng)
            expect = REPLY_REGISTERED
        elif action == "remote_wrong_key":
            args, expect = ["-B", self.good[0]], 255  # refused: "Error open pipe ... rc=5"
        else:
            with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
                s.sendall(rng.choice([GREETING + pair(2, 4) + b"-V x", b"VGR1" + bytes(100), os.urandom(64)]))
                try:
                    data = s.recv(65536)
                except ConnectionResetError:
                    data = b""
                # A peer without the key gets the server's nonce and proof at most, never a run.
                if len(data) > 64:
                    self.stats.fail(f"{action}: the server answered {len(data)} bytes")
            return
        env = dict(self.remote_env, VORNGATE_KEYFILE=self.wrong_key) if action == "remote_wrong_key" else None
        status, took, out = self.post(args, remote=True, env=env)
        if status != expect:
            self.stats.fail(f"{action} {args}: exit {status}, expected {expect} {out.strip()[:200]}")
            return
        with self.stats.lock:
            if action == "remote_register":
                self.stats.acked[kind] += n
            if action != "remote_wrong_key":
                self.stats.latency["remote"].append(took)

    def killed(self, rng, registration):
        if registration:
            kind, args, n = self.pick_registration(rng)
            expect = REPLY_REGISTERED
        else:
            args, expect = self.pick_classify(rng)
        p = subprocess.Popen(self.vornpost(args), cwd=self.work, env=self.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, 0.015))
        p.kill()
        status = p.wait()
        if status == -signal.SIGKILL:
            if registration:
                with self.stats.lock:
                    self.stats.maybe[kind] += n
            return
        # It finished before the kill: then its reply must be right.
        if status != expect:
            self.stats.fail(f"killed client {args}: exit {status} before the kill, expected {expect}")
        elif registration:
            with self.stats.lock:
                self.stats.acked[kind] += n

    def raw_connect(self):
        """Walks the instances as Vornpost does; a socket the server accepted, or None."""
        for attempt in range(PASSES):
            for k in range(INSTANCES):
                path = os.path.join(self.rundir, "PIPE", "VORNGATE" + (str(k) if k else ""))
                s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
                s.setblocking(False)
                try:
                    s.connect(path)
                except (FileNotFoundError, ConnectionRefusedError, BlockingIOError):
                    s.close()
                    continue
                s.setblocking(True)
                s.settimeout(30)
                try:
                    ack = s.recv(16)
                except (ConnectionResetError, socket.timeout):
                    ack = b""
                if ack == ACCEPTED:
                    return s
                s.close()  # taken by another client meanwhile
            time.sleep(0 if attempt <= 2 else (attempt // 4 + 1) / 1000)
        return None

    def expect_closed(self, s, what):
        """The server must close the connection without sending anything."""
        try:
            data = s.recv(65536)
        except ConnectionResetError:
            data = b""
        except socket.timeout:
            self.stats.fail(f"{what}: the server kept the connection open")
            return
        if data:
            self.stats.fail(f"{what}: unexpected message {data[:16]!r}")

    def greet(self, s, what):
        s.send(GREETING)
        try:
            answer = s.recv(64)
        except (ConnectionResetError, socket.timeout):
            answer = b""
        if answer != ANSWER:
            self.stats.fail(f"{what}: handshake answer {answer!r}")
            return False
        return True

    def raw(self, rng, action):
        s = self.raw_connect()
        if s is None:
            self.stats.fail(f"{action}: no pipe instance opened")
            return
        with s:
            if action == "raw_garbage":
                s.send(rng.choice([b"GET / HTTP/1.0\r\n\r\n", b"KNOCK", b"KNOCKINGX", bytes(rng.randrange(256)
                                                                                         for _ in range(40))]))
                self.expect_closed(s, action)
            elif action == "raw_leave":
                pass  # connected and gone at once
            elif not self.greet(s, action):
                return
            elif action == "raw_half_header":
                s.send(pair(3, 40)[:rng.randint(1, 7)])
                self.expect_closed(s, action)
            elif action == "raw_zero_count":
                s.send(pair(0, 3))
                try:
                    s.send(b"a b")  # the server may have closed already: it reads no data after a count of 0
                except (BrokenPipeError, ConnectionResetError):
                    return
                self.expect_closed(s, action)
            elif action == "raw_oversize":
                n = rng.choice([4097, 10000, 65000])
                s.send(pair(3, n))
                s.send(b"prog -B " + b"x" * (n - 8))
                self.expect_closed(s, action)
            elif action == "raw_no_data":
                s.send(pair(3, 50))
            elif action == "raw_short_data":
                s.send(pair(4, 100))
                s.send(b"prog -d")
            elif action in ("raw_request", "raw_gone_before_reply", "raw_register_gone"):
                kind = n = None
                if action == "raw_register_gone":
                    kind, args, n = self.pick_registration(rng)
                    expect = REPLY_REGISTERED
                else:
                    args, expect = self.pick_classify(rng)
                words = ["soak", "-d", self.wl] + args
                data = " ".join(words).encode()
                s.send(pair(len(words), len(data)))
                s.send(data)
                if action == "raw_request":
                    try:
                        reply = s.recv(64)
                    except (ConnectionResetError, socket.timeout):
                        reply = b""
                    if reply != pair(expect, 0):
                        self.stats.fail(f"raw request {args}: reply {reply!r}, expected {pair(expect, 0)!r}")
                    return
                if kind:
                    with self.stats.lock:
                        self.stats.maybe[kind] += n
                time.sleep(rng.uniform(0, 0.005))  # gone while the run waits or writes

    def client(self, index, end):
        rng = random.Random(self.args.seed * 1000 + index)
        chosen = [(a, w) for a, w in ACTIONS if not self.args.actions or a in self.args.actions.split(",")]
        names = [a for a, _ in chosen]
        weights = [w for _, w in chosen]
        while time.monotonic() < end and not self.server_gone.is_set():
            action = rng.choices(names, weights)[0]
            try:
                if action == "classify":
                    self.classify(rng)
                elif action == "register":
                    self.register(rng)
                elif action == "killed_classify":
                    self.killed(rng, False)
                elif action == "killed_register":
                    self.killed(rng, True)
                elif action.startswith("remote"):
                    self.remote(rng, action)
                else:
                    self.raw(rng, action)
            except OSError as e:
                self.stats.fail(f"{action}: {e}")
            self.stats.add(action)

    def driver(self, indexes, end, results):
        """One driver process: its clients as threads; what they found goes to results."""
        self.stats = Stats()
        threads = [threading.Thread(target=self.client, args=(i, end)) for i in indexes]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        results.put(self.stats.export())

    # ---- the run ----

    def train(self):
        for kind, flag, pool in (("spam", "-s", self.spam), ("good", "-n", self.good)):
            status, _, out = self.post([flag, "-B"] + pool)
            if status != REPLY_REGISTERED:
                raise SystemExit(f"soak: training {kind} failed (exit {status}) {out}\n{self.server_log()}")
        for msg in self.spam + self.good:
            expect = REPLY_SPAM if msg in self.spam else REPLY_GOOD
            status, _, out = self.post(["-B", msg])
            if status != expect:
                raise SystemExit(f"soak: after training {msg} gives {status}, expected {expect} {out}")

    def idle_fds(self, want=None, settle=10.0):
        """The server's descriptors once it is idle (waiting up to settle s for want)."""
        end = time.monotonic() + settle
        fds = self.sample()[1]
        while want is not None and fds != want and time.monotonic() < end:
            time.sleep(0.1)
            fds = self.sample()[1]
        return fds

    def run(self):
        a = self.args
        self.start_server()
        self.train()
        base = self.counts()
        idle_before = self.idle_fds()
        rss_before = self.sample()[0]

        start = time.monotonic()
        end = start + a.seconds
        interval = min(2.0, max(0.25, a.seconds / 40))
        sampler = threading.Thread(target=self.sampler, args=(start, interval), daemon=True)
        sampler.start()
        # The clients run as threads of a few driver processes, so that starting
        # the Vornpost processes is not held up by one interpreter.
        results = multiprocessing.Queue()
        procs = min(a.procs, a.clients)
        drivers = [multiprocessing.Process(target=self.driver, args=(list(range(i, a.clients, procs)), end, results))
                   for i in range(procs)]
        for d in drivers:
            d.start()
        for _ in drivers:
            self.stats.merge(results.get())
        for d in drivers:
            d.join()
        elapsed = time.monotonic() - start
        self.stop.set()
        sampler.join()

        st = self.stats
        if self.server.poll() is not None:
            st.fail(f"the server ended with status {self.server.returncode}")
            return self.report(elapsed, base, None, idle_before, None, rss_before)
        # Connections left by the last clients time out on the server's side.
        idle_after = self.idle_fds(want=idle_before, settle=30.0)
        self.check_console()
        final = self.counts()
        return self.report(elapsed, base, final, idle_before, idle_after, rss_before)

    def check_console(self):
        def read(name):
            with open(os.path.join(self.work, name), "rb") as f:
                return f.read().decode("utf-8", "replace")
        rest = EXPECTED_CONSOLE.sub("", read("server.out")).strip()
        if rest:
            self.stats.fail(f"unexpected output of the server: {rest[:300]!r}")
        err = read("server.err").strip()
        if err:
            self.stats.fail(f"the server wrote on standard error: {err[:300]!r}")

    def check_flat(self, window, idle):
        st = self.stats
        t_end = self.samples[-1][0] if self.samples else 0
        first = [s for s in self.samples if s[0] <= window]
        last = [s for s in self.samples if s[0] >= t_end - window]
        if len(first) < 2 or len(last) < 2:
            st.fail(f"too few samples for the memory check ({len(self.samples)})")
            return None
        rss_first, rss_last = max(s[1] for s in first), max(s[1] for s in last)
        rss_allow = max(self.args.rss_tolerance_kb, rss_first * self.args.rss_tolerance_pct / 100)
        if rss_last > rss_first + rss_allow:
            st.fail(f"resident memory grew: peak {rss_first} kB in the first {window:.0f} s, "
                    f"{rss_last} kB in the last (allowed {rss_first + rss_allow:.0f})")
        # Under load the count follows how many connections happen to be open;
        # a leak shows as a peak above what the clients can hold open and as
        # an idle count after the load above the one before it.
        # A local client holds one connection; a remote one its socket, the
        # relay's local connection and the instance's end.
        bound = idle + 3 * self.args.clients + 2
        peak = max(s[2] for s in self.samples)
        if peak > bound:
            st.fail(f"open descriptors peaked at {peak}, more than {bound} for {self.args.clients} clients")
        return first, last

    def report(self, elapsed, base, final, idle_before, idle_after, rss_before):
        a, st = self.args, self.stats
        # The first and the last minute; thirds of a run shorter than two minutes.
        window = 60.0 if a.seconds >= 120 else a.seconds / 3
        with open(os.path.join(self.work, "samples.tsv"), "w") as f:
            f.write("seconds\trss_kb\tfds\n")
            for t, rss, fds in self.samples:
                f.write(f"{t:.1f}\t{rss}\t{fds}\n")
        windows = self.check_flat(window, idle_before)
        if final is not None:
            for i, kind in enumerate(("spam", "good")):
                low = base[i] + st.acked[kind]
                high = low + st.maybe[kind]
                if not low <= final[i] <= high:
                    st.fail(f"{kind} message count {final[i]}: expected {low}" +
                            (f" to {high}" if high != low else "") +
                            f" (trained {base[i]}, acknowledged {st.acked[kind]}, unknown {st.maybe[kind]})")
        if idle_after is not None and idle_after != idle_before:
            st.fail(f"idle server holds {idle_after} descriptors after the load, {idle_before} before it")

        replies = sum(len(v) for v in st.latency.values())
        print(f"soak: {a.clients} clients for {elapsed:.1f} s against {os.path.join(os.path.abspath(a.bin), 'vorngate2')}")
        print("actions: " + ", ".join(f"{k} {st.count.get(k, 0)}" for k, _ in ACTIONS))
        # Rates over the load's own time: the last clients may finish a little later.
        load = min(elapsed, a.seconds)
        print(f"replies checked (Vornpost): {replies}, {replies / load:.1f} requests/s; all actions "
              f"{sum(st.count.values()) / load:.1f}/s")
        for kind, lat in st.latency.items():
            if lat:
                lat = sorted(lat)
                p99 = lat[min(len(lat) - 1, int(len(lat) * 0.99))]
                print(f"  {kind:9s} round trip (process start included): median {statistics.median(lat) * 1000:.1f} ms, "
                      f"p99 {p99 * 1000:.1f} ms, max {lat[-1] * 1000:.1f} ms")
        if final is not None:
            print(f"message counts: spam {base[0]} -> {final[0]} (acknowledged +{st.acked['spam']}, "
                  f"killed or gone +{st.maybe['spam']} at most); good {base[1]} -> {final[1]} "
                  f"(acknowledged +{st.acked['good']}, killed or gone +{st.maybe['good']} at most)")
        if windows:
            first, last = windows
            print(f"server RSS: {rss_before} kB idle before; peak {max(s[1] for s in first)} kB in the first "
                  f"{window:.0f} s, {max(s[1] for s in last)} kB in the last {window:.0f} s "
                  f"(min {min(s[1] for s in first)} / {min(s[1] for s in last)}); {len(self.samples)} samples")
            print(f"server fds: {idle_before} idle before, {idle_after} idle after; under load "
                  f"{min(s[2] for s in first)}-{max(s[2] for s in first)} in the first window, "
                  f"{min(s[2] for s in last)}-{max(s[2] for s in last)} in the last")
        if st.failures:
            st.failures.sort()
            with open(os.path.join(self.work, "failures.txt"), "w") as f:
                f.write("\n".join(st.failures) + "\n")
            print(f"FAILED: {len(st.failures)} failure(s)")
            for f in st.failures[:25]:
                print("  " + f)
            print(self.server_log())
            return 1
        print("soak: passed")
        return 0

    def cleanup(self):
        self.stop.set()
        self.stop_server()
        if self.args.keep:
            print(f"soak: work directory kept: {self.work}")
        else:
            shutil.rmtree(self.work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("seconds", nargs="?", type=float, default=150)
    p.add_argument("--clients", type=int, default=40)
    p.add_argument("--procs", type=int, default=4, help="driver processes the clients are spread over")
    p.add_argument("--bin", default=os.path.join(REPO, "build", "bin"))
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--actions", default="", help="only these actions (comma-separated names)")
    p.add_argument("--rss-tolerance-kb", type=int, default=1024)
    p.add_argument("--rss-tolerance-pct", type=float, default=5.0)
    p.add_argument("--keep", action="store_true", help="keep the work directory (server logs, wordlist)")
    args = p.parse_args()
    if shutil.which("dpmgr") is None:
        raise SystemExit("soak: dpmgr (qdbm-util) is needed to read the wordlist counts")
    soak = Soak(args)
    try:
        status = soak.run()
    finally:
        soak.cleanup()
    sys.exit(status)


if __name__ == "__main__":
    main()
