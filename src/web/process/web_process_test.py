#!/usr/bin/python3
"""The web remote role as a process: `corvalune --web [--child]` in a network namespace this
test makes (the role binds 0.0.0.0 and broadcasts), HTTP through curl, the relay through
python3-websockets against a fake engine on 127.0.0.1:27420, then the real engine and role
under the supervisor (temporary HOME). LAN peers sit in namespaces of their own joined by veth
pairs (198.18.0.0/15); a routed peer sits behind one of them. The role under thread limits runs
as a user id no process has.

Usage: web_process_test.py CORVALUNE WEB_FOLDER [case ...]
Exit 77 (skipped) without root, unshare, curl or the websockets module.
"""
import asyncio
import gzip
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zlib

EXE, BUILT_WEB = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
ONLY = sys.argv[3:]
PORT, ENGINE_PORT, PING_PORT = 27421, 27420, 27414
BASE = f"http://127.0.0.1:{PORT}"


def skip(why):
    print(f"skipped: {why}")
    sys.exit(77)


if os.environ.get("CV_WEB_IN_NS") != "1":
    if os.geteuid() != 0:
        skip("needs root for network namespaces")
    for tool in ("unshare", "nsenter", "curl", "ip"):
        if not shutil.which(tool):
            skip(f"no {tool}")
    try:
        import websockets  # noqa: F401
    except ImportError:
        skip("no python3-websockets")
    # Everything below runs in a fresh network namespace, gone when this process ends.
    env = dict(os.environ, CV_WEB_IN_NS="1")
    os.execvpe("unshare", ["unshare", "-n", "--", sys.executable, os.path.abspath(__file__), *sys.argv[1:]], env)

import websockets  # noqa: E402
import websockets.exceptions  # noqa: E402

subprocess.run(["ip", "link", "set", "lo", "up"], check=True)

failures = []
passed = 0


def check(cond, what):
    global passed
    if cond:
        passed += 1
    else:
        failures.append(what)
        print(f"FAIL: {what}", flush=True)


def wait_until(pred, timeout, step=0.02):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(step)
    return pred()


class Role:
    """One `corvalune --web` process with its standard streams collected."""

    def __init__(self, child=True, web_dir=None, cwd=None, env_extra=None, wait=True):
        self.home = tempfile.mkdtemp(prefix="cv-web-home-")
        env = {k: v for k, v in os.environ.items() if k not in ("CV_WEB_DIR", "CV_WEB_IN_NS")}
        env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        if web_dir is not None:
            env["CV_WEB_DIR"] = web_dir
        env.update(env_extra or {})
        args = [EXE, "--web"] + (["--child"] if child else [])
        self.p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  cwd=cwd or self.home, env=env)
        self.log, self.out = [], b""
        self.started = time.monotonic()
        threading.Thread(target=self._read_err, daemon=True).start()
        threading.Thread(target=self._read_out, daemon=True).start()
        if wait and not wait_until(lambda: self.has("web: serving"), 10):
            raise RuntimeError("the role did not start: " + "".join(self.log))

    def _read_err(self):
        for line in self.p.stderr:
            self.log.append(line.decode(errors="replace"))

    def _read_out(self):
        while chunk := self.p.stdout.read1(4096):
            self.out += chunk

    def has(self, text):
        return sum(text in line for line in self.log)

    def stop(self):
        if self.p.poll() is None:
            self.p.kill()
        self.p.wait()
        shutil.rmtree(self.home, ignore_errors=True)


class FakeEngine:
    """The engine's line server: greets each connection with Hello and Snapshot, answers each
    command line with an Echo line, and keeps every byte it was sent."""

    def __init__(self, snapshot=b'{"Snapshot":{"strips":[]}}', broadcast=False):
        self.snapshot, self.broadcast = snapshot, broadcast  # broadcast: echoes go to every connection
        self.conns = []  # [received bytes, writer, closed flag]
        self.loop = asyncio.new_event_loop()
        self.flood = False
        ready = threading.Event()
        threading.Thread(target=self._run, args=(ready,), daemon=True).start()
        ready.wait()

    def _run(self, ready):
        asyncio.set_event_loop(self.loop)

        async def serve(reader, writer):
            conn = {"bytes": b"", "writer": writer, "closed": False}
            self.conns.append(conn)
            writer.write(b'{"Hello":{"protocol":223}}\n' + self.snapshot + b"\n")
            if self.flood:
                async def flood():
                    line = b'{"Meters":"' + b"x" * 4000 + b'"}\n'
                    try:
                        while not conn["closed"]:
                            writer.write(line)
                            await writer.drain()
                    except ConnectionError:
                        pass
                asyncio.ensure_future(flood())
            try:
                while data := await reader.read(65536):
                    conn["bytes"] += data
                    for line in data.split(b"\n")[:-1]:
                        if line.startswith(b'{"SetTrim"'):
                            continue  # a fader move is not answered
                        echo = b'{"Echo":' + json.dumps(line.decode(errors="replace")).encode() + b"}\n"
                        for c in (self.conns if self.broadcast else [conn]):
                            if not c["closed"]:
                                c["writer"].write(echo)
            except ConnectionError:
                pass
            conn["closed"] = True
            writer.close()

        async def start():
            self.server = await asyncio.start_server(serve, "127.0.0.1", ENGINE_PORT, reuse_address=True)
        self.loop.run_until_complete(start())
        ready.set()
        self.loop.run_forever()

    def kill(self):
        """Every connection ends at once, as when the engine dies."""
        def drop():
            self.server.close()
            for c in self.conns:
                c["writer"].transport.abort()
        self.loop.call_soon_threadsafe(drop)

    def stop(self):
        self.kill()
        # An aborted transport closes its socket on the loop's next turn: stop after that.
        self.loop.call_soon_threadsafe(lambda: self.loop.call_later(0.1, self.loop.stop))


def curl(path, *args, host_ns=None, base=BASE, timeout=10):
    """(status, headers as a dict of lists, body bytes)."""
    cmd = ["curl", "-s", "--path-as-is", "--max-time", str(timeout), "-D", "-", "-o", "-", *args, base + path]
    if host_ns:
        cmd = ["nsenter", "-t", str(host_ns), "-n", "--"] + cmd
    raw = subprocess.run(cmd, capture_output=True).stdout
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode(errors="replace").split("\r\n")
    if not lines[0].startswith("HTTP/"):
        return 0, {}, b""
    headers = {}
    for line in lines[1:]:
        k, _, v = line.partition(":")
        headers.setdefault(k.strip().lower(), []).append(v.strip())
    return int(lines[0].split()[1]), headers, body


def fifo_opens(pid):
    """Threads of process `pid` blocked opening a FIFO that has no writer yet."""
    n = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/wchan") as f:
                n += f.read() == "wait_for_partner"
        except OSError:
            pass  # the thread ended
    return n


def static_folder():
    """A folder to serve inside a parent that holds a secret beside it."""
    parent = tempfile.mkdtemp(prefix="cv-web-static-")
    d = os.path.join(parent, "web")
    os.mkdir(d)
    files = {
        "index.html": b"<!DOCTYPE html><title>page</title>" + b"<p>console</p>" * 40,
        "favicon.png": b"\x89PNG fake",
        "a/b": b"file a/b",
        "assets/app-cvh12ab.js": b"console.log(1);",
        "assets/app.js": b"console.log(2);",
        "big.js": b"".join(b"const v%d = %d;\n" % (i, i * i) for i in range(400)),
        "tiny.js": b"x=1",
        "art.svg": b'<svg xmlns="http://www.w3.org/2000/svg">' + b"<g/>" * 200 + b"</svg>",
    }
    for name, data in files.items():
        os.makedirs(os.path.join(d, os.path.dirname(name)), exist_ok=True)
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
    with open(os.path.join(parent, "secret"), "wb") as f:
        f.write(b"the secret")
    return d, files


# ---------------------------------------------------------------- HTTP through curl

def case_http():
    d, files = static_folder()
    role = Role(web_dir=d)
    try:
        # The host guard: (headers, expected status).
        for headers, want in [
            (["-H", "Host: 192.168.1.20:27421"], 200), (["-H", "Host: [fe80::1]:27421"], 200),
            (["-H", "Host: studio"], 200), (["-H", "Host: Studio.Local."], 200),
            (["-H", "Host: desk.home.arpa."], 200), (["-H", "Host: example.com"], 403),
            (["-H", "Host: :27421"], 403),
            (["-H", "Host: 10.0.0.5:27421", "-H", "Origin: http://10.0.0.5:27421"], 200),
            (["-H", "Host: 10.0.0.5:27421", "-H", "Origin: http://10.0.0.5"], 403),
            (["-H", "Host: 10.0.0.5:27421", "-H", "Origin: null"], 403),
            (["-H", "Host: 10.0.0.5:27421", "-H", "Origin: http://evil.example:27421"], 403),
            (["-H", "Host:", "-H", "Origin: http://10.0.0.5:27421"], 403),
            (["-H", "Host:"], 200),
        ]:
            status, _, body = curl("/", *headers)
            check(status == want, f"guard {headers}: {status}, wanted {want}")
            if want == 403:
                check(body == b"", f"guard {headers}: a 403 has an empty body")
        # Static paths: (path, status, body or None for an empty body, cache, type).
        index = files["index.html"]
        for path, want, body, cache, ctype in [
            ("/", 200, index, "no-cache", "text/html; charset=utf-8"),
            ("/assets/app-cvh12ab.js", 200, files["assets/app-cvh12ab.js"], "public, max-age=31536000, immutable",
             "application/javascript"),
            ("/assets/app.js", 200, files["assets/app.js"], "no-cache", "application/javascript"),
            ("//favicon.png", 200, files["favicon.png"], "no-cache", "image/png"),
            ("/a/./b", 200, b"file a/b", "no-cache", "application/octet-stream"),
            ("/mixer", 200, index, "no-cache", "text/html; charset=utf-8"),
            ("/console/strip?x=1", 200, index, "no-cache", "text/html; charset=utf-8"),
            ("/../secret", 404, b"", None, None), ("/./x", 404, b"", None, None),
            ("/a/../b", 404, b"", None, None),
            # Not percent-decoded: a page address, never the file above the folder.
            ("/%2e%2e/secret", 200, index, "no-cache", "text/html; charset=utf-8"),
            ("/missing.png", 404, b"", None, None),
        ]:
            status, h, got = curl(path)
            check(status == want, f"{path}: {status}, wanted {want}")
            check(got == body, f"{path}: body {got[:60]!r}")
            if cache:
                check(h.get("cache-control") == [cache], f"{path}: cache {h.get('cache-control')}")
                check(h.get("content-type") == [ctype], f"{path}: type {h.get('content-type')}")
        # Fixed resources; HEAD answers like GET without a body.
        status, h, body = curl("/version")
        check((status, body, h.get("content-type")) == (200, b"223", ["text/plain; charset=utf-8"]), "/version")
        status, h, body = curl("/manifest.json")
        check(status == 200 and len(body) == 209 and json.loads(body)["icons"][0]["sizes"] == "1024x1024",
              "/manifest.json")
        status, h, body = curl("/icon.png?v=2")
        check(status == 200 and body[:8] == b"\x89PNG\r\n\x1a\n" and h.get("content-type") == ["image/png"],
              "/icon.png")
        status, h, body = curl("/version", "-I")
        check(status == 200 and h.get("content-length", [""])[0] == "3", f"HEAD /version: {status} {h}")
        # Methods.
        status, h, _ = curl("/restart")
        check(status == 405 and "POST" in ",".join(h.get("allow", [])), f"GET /restart: {status} {h.get('allow')}")
        status, _, _ = curl("/version", "-X", "POST")
        check(status == 405, f"POST /version: {status}")
        status, _, body = curl("/mixer", "-X", "DELETE")
        check(status == 200 and body == index, "the static fallback takes every method")

        # Encodings: each decodes to the file; exclusions go raw; Vary on all compressed routes.
        raw_big = files["big.js"]
        for enc, decode in [("gzip", gzip.decompress), ("deflate", zlib.decompress), ("br", None), ("zstd", None)]:
            status, h, body = curl("/big.js", "-H", f"Accept-Encoding: {enc}")
            check(h.get("content-encoding") == [enc] and len(body) < len(raw_big), f"{enc}: {h.get('content-encoding')}")
            check("accept-encoding" in ",".join(h.get("vary", [])).lower(), f"{enc}: Vary")
            if decode:
                try:
                    check(decode(body) == raw_big, f"{enc} decodes to the file")
                except Exception as e:  # noqa: BLE001
                    check(False, f"{enc} decodes: {e}")
            status, h, body = curl("/big.js", "--compressed", "-H", f"Accept-Encoding: {enc}")
            check(body == raw_big, f"{enc} decoded by curl equals the file")
        status, h, body = curl("/big.js", "-H", "Accept-Encoding: gzip;q=0.2, br;q=0.9, zstd;q=0")
        check(h.get("content-encoding") == ["br"], f"q-values pick br: {h.get('content-encoding')}")
        status, h, body = curl("/big.js", "-H", "Accept-Encoding: gzip;q=0")
        check("content-encoding" not in h and body == raw_big, "q=0 refuses the only encoding")
        for path, raw in [("/icon.png", None), ("/tiny.js", files["tiny.js"]), ("/favicon.png", files["favicon.png"])]:
            status, h, body = curl(path, "-H", "Accept-Encoding: gzip, br, zstd")
            check("content-encoding" not in h and (raw is None or body == raw), f"{path} goes uncompressed")
        status, h, _ = curl("/art.svg", "-H", "Accept-Encoding: gzip")
        check(h.get("content-encoding") == ["gzip"], "image/svg+xml is compressed")

        # Outside supervision nothing is written; in child mode two POSTs give two whole lines.
        results = []
        threads = [threading.Thread(target=lambda p=p: results.append(curl(p, "-X", "POST")[0]))
                   for p in ("/restart", "/power-off")]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        check(sorted(results) == [204, 204], f"restart and power-off: {results}")
        wait_until(lambda: role.out.count(b"\n") >= 2, 5)
        check(sorted(role.out.splitlines()) == [b"power-off", b"restart"], f"the supervisor's lines: {role.out!r}")

        # Named pipes with no writer hold no read: 16 of them at once are each answered as no
        # file, and the read after them is served.
        fifos = [os.path.join(d, f"pipe{i}.txt") for i in range(16)]
        for f in fifos:
            os.mkfifo(f)
        readers = [subprocess.Popen(["curl", "-s", "--max-time", "20", "-o", "/dev/null", "-w", "%{http_code}",
                                     f"{BASE}/pipe{i}.txt"], stdout=subprocess.PIPE) for i in range(16)]
        codes = [r.communicate(timeout=30)[0] for r in readers]
        check(codes == [b"404"] * 16, f"each named pipe answers 404 at once: {codes}")
        check(fifo_opens(role.p.pid) == 0, "no read waits in a named pipe's open")
        status, _, _ = curl("/a/b")
        check(status == 200, "reads go on after the named pipes")
    finally:
        role.stop()

    role = Role(child=False, web_dir=d)
    try:
        status, _, _ = curl("/restart", "-X", "POST")
        check(status == 503, f"POST /restart without --child: {status}")
        time.sleep(0.2)
        check(role.out == b"", "nothing written outside supervision")
    finally:
        role.stop()
        shutil.rmtree(os.path.dirname(d), ignore_errors=True)


def case_built_page():
    """The folder the build writes: the page names hashed assets, which are cached for good."""
    role = Role(web_dir=BUILT_WEB)
    try:
        status, h, page = curl("/")
        check(status == 200 and b'id="cv-root"' in page and b"'wasm-unsafe-eval'" in page
              and b'rel="manifest"' in page and h.get("cache-control") == ["no-cache"],
              f"the console's page is served: {status} {h.get('cache-control')}")
        status, h, page = curl("/relay-test.html")
        check(status == 200 and b"<form id=\"command\">" in page, "the test page is served")
        import re
        refs = re.findall(rb'(?:src|href)="/(assets/[^"]+)"', page)
        check(len(refs) >= 2 and all(b"-cvh" in r for r in refs), f"the page names hashed assets: {refs}")
        for r in refs:
            status, h, body = curl("/" + r.decode())
            check(status == 200 and h.get("cache-control") == ["public, max-age=31536000, immutable"],
                  f"{r}: {status} {h.get('cache-control')}")
        status, _, body = curl("/asset-map.json")
        names = json.loads(body)
        check("cv-runtime.js" in names and "fonts/InterVariable.woff2" in names, "the asset map names the runtime")
        status, h, _ = curl(names["cv-runtime.js"])
        check(status == 200 and h.get("content-type") == ["application/javascript"], "the runtime is served")
    finally:
        role.stop()


def case_empty_dir():
    """An empty CV_WEB_DIR is unset: the working directory is never served."""
    cwd = tempfile.mkdtemp(prefix="cv-web-cwd-")
    with open(os.path.join(cwd, "secret.txt"), "w") as f:
        f.write("the secret")
    with open(os.path.join(cwd, "index.html"), "w") as f:
        f.write("cwd page")
    role = Role(web_dir="", cwd=cwd)
    try:
        status, _, body = curl("/secret.txt")
        check(status == 404 and b"secret" not in body, f"a file in the working directory: {status} {body!r}")
        status, _, body = curl("/")
        check(b"cwd page" not in body, "the working directory's index.html is not served")
    finally:
        role.stop()
        shutil.rmtree(cwd, ignore_errors=True)


def unused_uid():
    """A user id that no process has, so a thread limit counts this test's role alone."""
    taken = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/status") as f:
                taken.update(int(l.split()[1]) for l in f if l.startswith("Uid:"))
        except OSError:
            pass
    return next(u for u in range(61000, 65000) if u not in taken)


def case_thread_limits():
    """Under a limit on its user's threads, every limit below what the role needs ends it the same
    way, the log's own writers' included: "web: no runtime: …" and status 1; at the first limit
    that gives it all its threads it serves. As root the limit holds only for another user."""
    uid = unused_uid()
    home = tempfile.mkdtemp(prefix="cv-web-home-")
    os.chown(home, uid, uid)
    env = {k: v for k, v in os.environ.items() if k not in ("CV_WEB_IN_NS", "XDG_DATA_HOME")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), CV_WEB_DIR=BUILT_WEB)
    try:
        for child in (False, True):
            served = None
            for limit in range(1, 64):
                args = ["prlimit", f"--nproc={limit}", "setpriv", f"--reuid={uid}", f"--regid={uid}",
                        "--clear-groups", EXE, "--web"] + (["--child"] if child else [])
                p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, env=env, cwd=home)
                # Its log to its end, or to the line that says it serves.
                err = ""
                for line in p.stderr:
                    err += line.decode(errors="replace")
                    if "web: serving" in err:
                        p.kill()
                        break
                status = p.wait()
                p.stdin.close()
                p.stderr.close()
                if "web: serving" in err:
                    served = limit
                    break
                check(status == 1 and "web: no runtime: Resource temporarily unavailable" in err,
                      f"a thread limit of {limit}{' in child mode' if child else ''}: status {status}, {err!r}")
            check(served is not None and served > 2,
                  f"the role served at a thread limit of {served}{' in child mode' if child else ''}")
    finally:
        shutil.rmtree(home, ignore_errors=True)


def case_lifecycle():
    # Standard input closed with browsers on: status 0.
    engine = FakeEngine()
    role = Role(web_dir=BUILT_WEB)
    try:
        async def go():
            socks = [await websockets.connect(f"ws://127.0.0.1:{PORT}/ws", ping_interval=None) for _ in range(2)]
            for s in socks:
                await s.recv()
            role.p.stdin.close()
            return socks
        asyncio.run(go())
        try:
            status = role.p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 0, f"standard input closed with browsers on: status {status}")
    finally:
        role.stop()
        engine.stop()

    # The port held 1 s: one warning, then serving.
    holder = socket.socket()
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("0.0.0.0", PORT))
    holder.listen()
    role = Role(web_dir=BUILT_WEB, wait=False)
    try:
        time.sleep(1.0)
        holder.close()
        check(wait_until(lambda: role.has("web: serving"), 5), "serving once the port is free")
        check(role.has("unavailable") == 1 and role.has("retrying") == 1, f"one warning: {''.join(role.log)}")
    finally:
        role.stop()

    # Held for good: a warning, an error and status 3 after about 3 s.
    holder = socket.socket()
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("0.0.0.0", PORT))
    holder.listen()
    role = Role(web_dir=BUILT_WEB, wait=False)
    try:
        status = role.p.wait(timeout=10)
        took = time.monotonic() - role.started
        check(status == 3, f"port held for good: status {status}")
        check(2.5 <= took <= 5, f"gave up after {took:.1f} s")
        check(role.has("unavailable") == 2 and role.has("retrying") == 1, f"a warning and an error: {role.log}")
    finally:
        role.stop()
        holder.close()


# ---------------------------------------------------------------- the relay

def ws_url():
    return f"ws://127.0.0.1:{PORT}/ws"


async def connect(**kw):
    return await websockets.connect(ws_url(), ping_interval=None, max_size=None, **kw)


def raw_upgrade():
    """A WebSocket that never reads or answers: the handshake only."""
    s = socket.create_connection(("127.0.0.1", PORT))
    s.sendall(b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:27421\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    head = b""
    while b"\r\n\r\n" not in head:
        head += s.recv(1)
    return s, head


def case_relay():
    engine = FakeEngine()
    role = Role(web_dir=BUILT_WEB)

    def engine_bytes(i):
        return engine.conns[i]["bytes"]

    try:
        async def greeting_and_limits():
            # One after another, each greeted before the next connects: the engine's connections
            # are then in the browsers' order, which the checks below rely on.
            socks = []
            for _ in range(8):
                s = await connect()
                got = [await s.recv(), await s.recv()]
                check(got[0].startswith('{"Hello"') and got[1].startswith('{"Snapshot"'),
                      f"each browser gets its own Hello and Snapshot: {got}")
                socks.append(s)
            check(len(engine.conns) == 8, f"one engine connection per browser: {len(engine.conns)}")
            await socks[0].send('{"Ping":1}')
            echo = await socks[0].recv()
            check(echo == '{"Echo":"{\\"Ping\\":1}"}', f"a command reaches the engine and back: {echo}")
            # Commands and lines crossing at full speed: none lost, none reordered.
            async def pour(s, k):
                for i in range(1500):
                    await s.send('{"SetFaderLevels":[[%d,%d]]}' % (k, i))
            async def drain(s, k):
                got = []
                while len(got) < 1500:
                    got.append(await asyncio.wait_for(s.recv(), 10))
                return got == [json.dumps('{"SetFaderLevels":[[%d,%d]]}' % (k, i)).join(['{"Echo":', '}'])
                               for i in range(1500)]
            results = await asyncio.gather(*(x for k in (1, 2, 3) for x in (pour(socks[k], k), drain(socks[k], k))))
            check(all(r for r in results if r is not None), "1500 commands each way on 3 relays arrive whole and in order")
            # The ninth: 101, then 1013 "Too many remotes".
            ninth = await connect()
            try:
                await ninth.recv()
                check(False, "the ninth browser is closed")
            except websockets.exceptions.ConnectionClosed:
                check((ninth.close_code, ninth.close_reason) == (1013, "Too many remotes"),
                      f"ninth: {ninth.close_code} {ninth.close_reason!r}")
            # One leaves with a close frame: no UiLost; the next connects normally.
            before = len(engine.conns)
            await socks[7].close()
            wait_until(lambda: engine.conns[7]["closed"], 5)
            check(b"UiLost" not in engine_bytes(7), "a browser that left sends no UiLost")
            wait_until(lambda: role.has("web: a browser left") == 1, 5)
            check(role.has("web: a browser left") == 1, "the log says a browser left")
            socks[7] = await connect()
            check((await socks[7].recv()).startswith('{"Hello"') and len(engine.conns) == before + 1,
                  "once one has left the next connects normally")
            await socks[7].recv()

            # A binary frame and a two-line frame: the reason, then exactly "UiLost"\n.
            for i, (frame, reason) in enumerate([(b"\x01\x02", "a binary frame"),
                                                 ('"Ping"\n"Ping"', "a frame of several lines"),
                                                 ('"Ping"\n', "a frame of several lines")]):
                s = socks[1 + i]
                conn = engine.conns[1 + i]
                sent_before = conn["bytes"]
                await s.send(frame)
                wait_until(lambda c=conn: c["closed"], 5)
                check(conn["bytes"] == sent_before + b'"UiLost"\n', f"{reason}: the engine got {conn['bytes']!r}")
                wait_until(lambda r=reason: role.has("web: a browser closed: " + r), 5)
                check(role.has("web: a browser closed: " + reason) >= 1, f"logged: {reason}")
            # A UiLost and Shutdown of a browser are forwarded like any command.
            await socks[4].send('"Shutdown"')
            check('Shutdown' in await socks[4].recv(), "a browser's Shutdown is forwarded")

            # The engine goes away: every relay ends, each with the reason.
            alive = [s for j, s in enumerate(socks) if j in (0, 4, 5, 6, 7)]
            engine.kill()
            for s in alive:
                try:
                    while True:
                        await asyncio.wait_for(s.recv(), 5)
                except websockets.exceptions.ConnectionClosed:
                    pass
            wait_until(lambda: role.has("the engine went away") == len(alive), 5)
            check(role.has("web: a browser closed: the engine went away") == len(alive),
                  f"the engine went away for all {len(alive)}: {role.has('the engine went away')}")
        asyncio.run(greeting_and_limits())
    finally:
        role.stop()
        engine.stop()

    # 17 upgrades at once: 16 upgraded (8 relayed, 8 closed at once), the 17th refused with 503.
    # The connects bucket holds 16 and gains one every 200 ms, so the 17 requests go out back to
    # back on connections opened first: as 17 processes started in turn they spread past a
    # refill on a loaded machine and all 17 were upgraded.
    engine = FakeEngine()
    role = Role(web_dir=BUILT_WEB)
    try:
        request = (f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: Upgrade\r\n"
                   "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n").encode()
        conns = [socket.create_connection(("127.0.0.1", PORT), timeout=10) for _ in range(17)]
        codes = []
        try:
            for c in conns:
                c.sendall(request)
            for c in conns:
                head = b""
                try:
                    while b"\r\n" not in head:
                        part = c.recv(4096)
                        if not part:
                            break
                        head += part
                except OSError:
                    pass
                line = head.split(b"\r\n", 1)[0].decode(errors="replace")
                codes.append(int(line.split()[1]) if line.startswith("HTTP/") and len(line.split()) > 1 else 0)
        finally:
            for c in conns:
                c.close()
        check(sorted(codes) == [101] * 16 + [503], f"17 upgrades: {sorted(codes)}")
        # The eight relays end before the engine goes: one still dialling it would log a second
        # "no engine" below.
        ended = lambda: role.has("web: a browser left") + role.has("web: a browser closed: ")
        check(wait_until(lambda: ended() >= 8, 30), f"the eight relays ended: {ended()}")
        engine.stop()
        time.sleep(0.5)  # a connect token comes back every 200 ms

        # With no engine: the connection opens and ends; "no engine: " is logged, nothing sent.
        async def no_engine():
            s = await connect()
            try:
                await asyncio.wait_for(s.recv(), 5)
            except websockets.exceptions.ConnectionClosed:
                pass
        asyncio.run(no_engine())
        wait_until(lambda: role.has("web: a browser closed: no engine: "), 5)
        check(role.has("web: a browser closed: no engine: ") == 1, "no engine is logged")
    finally:
        role.stop()


def case_slow_browsers():
    """The rate limit and the liveness limits (about 20 s)."""
    engine = FakeEngine()
    role = Role(web_dir=BUILT_WEB)
    try:
        # Silent: the handshake and nothing after; dropped by 18 s.
        silent, _ = raw_upgrade()
        # Over the command rate: a flood of fader moves written at once; a fresh bucket holds
        # 2000 and refills 1000 a second, so the relay ends well before the flood does.
        flood = 20000
        burst, _ = raw_upgrade()
        wait_until(lambda: len(engine.conns) == 2, 5)
        payload = b'{"SetTrim":{"id":1,"db":-3.5}}'
        frame = bytes([0x81, 0x80 | len(payload)]) + b"\0\0\0\0" + payload  # masked with a zero key
        try:
            burst.sendall(frame * flood)
        except OSError:
            pass  # the relay may end before the flood is written
        wait_until(lambda: role.has("over the command rate"), 5)
        conn = max(engine.conns, key=lambda c: c["bytes"].count(b'{"SetTrim"'))
        wait_until(lambda: conn["closed"], 5)
        moves = conn["bytes"].count(b'{"SetTrim"')
        check(role.has("web: a browser closed: over the command rate") == 1, "over the command rate is logged")
        check(2000 <= moves < flood and conn["bytes"].endswith(b'"UiLost"\n'),
              f"the burst stops after the bucket: {moves} moves")
        burst.close()

        # Not reading while the engine floods: dropped once a send stalls for 15 s.
        engine.flood = True
        stuck, _ = raw_upgrade()
        stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        t0 = time.monotonic()
        wait_until(lambda: role.has("the browser stopped reading") and role.has("the browser went silent"), 25,
                   step=0.2)
        check(role.has("web: a browser closed: the browser went silent") == 1,
              "a browser that answers nothing is dropped")
        check(time.monotonic() - t0 <= 21, "within 18 s of its last frame")
        check(role.has("web: a browser closed: the browser stopped reading") == 1,
              f"a browser that does not read is dropped: {''.join(role.log[-5:])}")
        silent.close()
        stuck.close()
    finally:
        role.stop()
        engine.stop()


# ---------------------------------------------------------------- LAN peers

class Peer:
    """A namespace of its own, held open by a sleeping process."""

    def __init__(self):
        self.p = subprocess.Popen(["unshare", "-n", "--", "sleep", "600"])
        wait_until(lambda: os.readlink(f"/proc/{self.p.pid}/ns/net") != os.readlink("/proc/self/ns/net"), 5)
        self.run("ip", "link", "set", "lo", "up")

    def run(self, *cmd, **kw):
        return subprocess.run(["nsenter", "-t", str(self.p.pid), "-n", "--", *cmd], check=True, **kw)

    def popen(self, *cmd, **kw):
        return subprocess.Popen(["nsenter", "-t", str(self.p.pid), "-n", "--", *cmd], **kw)

    def stop(self):
        self.p.kill()
        self.p.wait()


def case_peers():
    lan, routed = Peer(), Peer()
    role = None
    listener = None
    try:
        sh = lambda *c: subprocess.run(c, check=True)  # noqa: E731
        # This computer: 198.18.0.1/24 on a veth to the LAN peer (198.18.0.2); a link-local
        # peer 169.254.7.7 on the same wire; a routed peer 198.19.0.2 behind the LAN peer.
        sh("ip", "link", "add", "h0", "type", "veth", "peer", "name", "p0", "netns", str(lan.p.pid))
        sh("ip", "addr", "add", "198.18.0.1/24", "brd", "+", "dev", "h0")
        sh("ip", "link", "set", "h0", "up")
        sh("ip", "route", "add", "169.254.7.7/32", "dev", "h0")
        sh("ip", "route", "add", "default", "via", "198.18.0.2")
        lan.run("ip", "addr", "add", "198.18.0.2/24", "brd", "+", "dev", "p0")
        lan.run("ip", "addr", "add", "169.254.7.7/32", "dev", "p0")
        lan.run("ip", "link", "set", "p0", "up")
        lan.run("ip", "link", "add", "r0", "type", "veth", "peer", "name", "q0", "netns", str(routed.p.pid))
        lan.run("ip", "addr", "add", "198.19.0.1/24", "dev", "r0")
        lan.run("ip", "link", "set", "r0", "up")
        lan.run("sysctl", "-qw", "net.ipv4.ip_forward=1")
        routed.run("ip", "addr", "add", "198.19.0.2/24", "dev", "q0")
        routed.run("ip", "link", "set", "q0", "up")
        routed.run("ip", "route", "add", "default", "via", "198.19.0.1")

        # The LAN peer hears the Ping on 255.255.255.255 and on the subnet broadcast.
        listener = lan.popen(sys.executable, "-c", LISTENER, stdout=subprocess.PIPE)
        time.sleep(0.3)
        role = Role(web_dir=BUILT_WEB)
        heard = json.loads(listener.communicate(timeout=15)[0])
        dests = sorted({d for d, _ in heard})
        check(dests == ["198.18.0.255", "255.255.255.255"], f"the Ping's destinations: {dests}")
        ping = json.loads(heard[0][1])
        check(list(ping) == ["name", "port", "version"] and ping["port"] == PORT and ping["version"] == "223",
              f"the Ping: {heard[0][1]}")
        check(len(heard) >= 4, f"a Ping each second on each: {len(heard)} in 2.5 s")

        base = f"http://198.18.0.1:{PORT}"
        for who, ns, extra, want in [("on-link", lan.p.pid, [], 200),
                                     ("link-local", lan.p.pid, ["--interface", "169.254.7.7"], 200),
                                     ("routed", routed.p.pid, [], 403),
                                     ("loopback", None, [], 200)]:
            b = BASE if ns is None else base
            status, _, _ = curl("/version", *extra, host_ns=ns, base=b)
            check(status == want, f"{who} peer: {status}, wanted {want}")
        before = role.out
        status, _, _ = curl("/power-off", "-X", "POST", host_ns=routed.p.pid, base=base)
        check(status == 403 and role.out == before, "a routed peer cannot power off")
        curl("/", host_ns=routed.p.pid, base=base)
        # The role's log reaches the test through a reader: its warnings may follow the answers.
        wait_until(lambda: role.has("198.19.0.2") >= 1, 10)
        check(role.has("198.19.0.2") == 1, f"one warning per routed peer: {role.has('198.19.0.2')}")
        status, _, _ = curl("/power-off", "-X", "POST", host_ns=lan.p.pid, base=base)
        wait_until(lambda: b"power-off" in role.out, 3)
        check(status == 204 and role.out.endswith(b"power-off\n"), "an on-link peer may power off (to the test's pipe)")
    finally:
        if listener and listener.poll() is None:
            listener.kill()
        if role:
            role.stop()
        lan.stop()
        routed.stop()


LISTENER = r"""
import json, socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.IPPROTO_IP, 8, 1)  # IP_PKTINFO
s.bind(("0.0.0.0", 27414))
s.settimeout(0.2)
heard, end = [], None
while end is None or time.monotonic() < end:
    try:
        data, anc, _, _ = s.recvmsg(2048, 256)
    except socket.timeout:
        continue
    if end is None:
        end = time.monotonic() + 2.5
    dest = socket.inet_ntoa(anc[0][2][8:12])
    heard.append([dest, data.decode()])
print(json.dumps(heard))
"""

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages.mjs")
HARNESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared-ui", "tests", "browser")


def have_browser(case):
    if not shutil.which("node") or not os.path.isdir(os.path.join(HARNESS, "node_modules", "playwright-core")) \
            or not os.path.exists("/usr/bin/chromium"):
        print(f"{case}: skipped (no node, playwright-core or Chromium)")
        return False
    return True


def case_pages():
    """Eight Chromium pages through Playwright, the engine restarted under them."""
    if not have_browser("pages"):
        return
    harness = HARNESS
    second = b'{"Snapshot":{"strips":[{"id":1,"name":"Kick"}]}}'
    engine = FakeEngine(broadcast=True)
    role = Role(web_dir=BUILT_WEB)
    node = subprocess.Popen(["node", PAGES, f"{BASE}/relay-test.html", harness, '{"Rename":{"id":1,"name":"Kick"}}', "Kick"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        first = node.stdout.readline().strip()
        check(first == "READY", f"the pages came up: {first}")
        check(len(engine.conns) == 8, f"eight pages reached the engine, the ninth did not: {len(engine.conns)}")
        engine.stop()  # the engine dies under eight pages and comes back with a new state
        wait_until(lambda: role.has("the engine went away") == 8, 5)
        check(role.has("web: a browser closed: the engine went away") == 8, "every page's relay ended")
        engine = FakeEngine(snapshot=second, broadcast=True)
        node.stdin.write(json.dumps({"strips": json.loads(second)["Snapshot"]["strips"]}) + "\n")
        node.stdin.flush()
        out = node.stdout.readline()
        node.wait(timeout=30)
        res = json.loads(out)
        check(res["snapshots"] == ['{"Snapshot":{"strips":[]}}'] * 8, "each page shows the snapshot")
        check(res["heard"] == [True] * 8, f"page 1's command reaches every page: {res['heard']}")
        check(res["ninth"][0] == {"code": 1013, "reason": "Too many remotes"}
              and "Too many remotes" in res["ninth"][1], f"the ninth page shows the refusal: {res['ninth']}")
        check(all(n >= 2 for n in res["after"]), f"every page reconnected and shows the new snapshot: {res['after']} "
              f"{''.join(role.log[-40:])}")
    finally:
        if node.poll() is None:
            node.kill()
            node.wait()
        role.stop()
        engine.stop()


def engine_lines(n=2):
    """The first lines the engine's line server gives a new connection (Hello, Snapshot)."""
    with socket.create_connection(("127.0.0.1", ENGINE_PORT), timeout=5) as s:
        f = s.makefile("rb")
        return [f.readline().decode().rstrip("\n") for _ in range(n)]


def case_supervised():
    """The real engine and web remote under the supervisor: browsers through python3-websockets
    on this computer, then eight Chromium pages from a LAN peer, the engine killed under them."""
    lan = Peer()
    home = tempfile.mkdtemp(prefix="cv-web-sup-")
    sup, node = None, None
    log = []
    try:
        sh = lambda *c: subprocess.run(c, check=True)  # noqa: E731
        sh("ip", "link", "add", "h1", "type", "veth", "peer", "name", "p1", "netns", str(lan.p.pid))
        sh("ip", "addr", "add", "198.18.1.1/24", "brd", "+", "dev", "h1")
        sh("ip", "link", "set", "h1", "up")
        lan.run("ip", "addr", "add", "198.18.1.2/24", "brd", "+", "dev", "p1")
        lan.run("ip", "link", "set", "p1", "up")
        env = {k: v for k, v in os.environ.items() if k != "CV_WEB_IN_NS"}
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"), CV_WEB_DIR=BUILT_WEB, CV_RT="off")
        sup = subprocess.Popen([EXE, "--engine", "--supervise"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, cwd=home)
        threading.Thread(target=lambda: [log.append(l.decode(errors="replace")) for l in sup.stderr],
                         daemon=True).start()
        has = lambda text: sum(text in line for line in log)  # noqa: E731

        def engine_up():
            try:
                return engine_lines()
            except OSError:
                return None
        up = wait_until(lambda: engine_up() and curl("/version")[0] == 200, 30, 0.2)
        check(up, "the supervisor started the engine and the web remote: " + "".join(log[-20:]))
        if not up:
            return
        hello, snapshot = engine_lines()
        pid = json.loads(hello)["Hello"]["pid"]

        async def browsers():
            socks = [await connect() for _ in range(3)]
            for s in socks:
                got = [await s.recv(), await s.recv()]
                check(got[0].startswith('{"Hello"') and got[1] == snapshot,
                      f"each browser gets the engine's Hello and its snapshot: {got[0]}")
            await socks[0].send('{"AddStrip":"Mono"}')
            for s in socks:
                line = await asyncio.wait_for(s.recv(), 5)
                check('"name":"Ch 1"' in line, f"one browser's command reaches every browser: {line[:80]}")
            for s in socks:
                await s.close()
        asyncio.run(browsers())
        wait_until(lambda: has("web: a browser left") >= 3, 5)

        if not have_browser("supervised pages"):
            return
        hello, snapshot = engine_lines()
        pid = json.loads(hello)["Hello"]["pid"]
        node = lan.popen("node", PAGES, f"http://198.18.1.1:{PORT}/relay-test.html", HARNESS, '{"AddStrip":"Stereo"}', '"name":"Ch 2"',
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        first = node.stdout.readline().strip()
        check(first == "READY", f"the pages came up from the LAN peer: {first}")
        os.kill(pid, 9)
        check(wait_until(lambda: has("web: a browser closed: the engine went away") >= 8, 10),
              f"every page's relay ended when the engine was killed: {has('the engine went away')}")
        new_pid = [None]

        def restarted():
            try:
                h, _ = engine_lines()
                new_pid[0] = json.loads(h)["Hello"]["pid"]
                return new_pid[0] != pid
            except OSError:
                return False
        check(wait_until(restarted, 30, 0.2), "the supervisor restarted the engine")
        # The strips the restarted engine serves, once they have settled.
        strips = lambda: json.loads(engine_lines()[1])["Snapshot"]["strips"]  # noqa: E731
        second = [strips()]

        def settled():
            time.sleep(0.5)
            now = strips()
            same, second[0] = now == second[0], now
            return same
        wait_until(settled, 10, 0)
        second = second[0]
        node.stdin.write(json.dumps({"pid": new_pid[0], "strips": second}) + "\n")
        node.stdin.flush()
        out = node.stdout.readline()
        node.wait(timeout=90)
        res = json.loads(out)
        check(res["snapshots"] == [snapshot] * 8, "each page shows the engine's snapshot")
        check(res["heard"] == [True] * 8, f"page 1's command reaches every page: {res['heard']}")
        check(res["ninth"][0] == {"code": 1013, "reason": "Too many remotes"}
              and "Too many remotes" in res["ninth"][1], f"the ninth page shows the refusal: {res['ninth']}")
        check(all(n >= 2 for n in res["after"]),
              f"every page reconnected and shows the restarted engine's strips: {res['after']}; wanted "
              f"pid {new_pid[0]} and {json.dumps(second)}; shown "
              f"{[x for x, n in zip(res['shown'], res['after']) if n < 2]}")
    finally:
        if node and node.poll() is None:
            node.kill()
            node.wait()
        if sup:
            sup.terminate()
            try:
                sup.wait(timeout=15)
            except subprocess.TimeoutExpired:
                sup.kill()
                sup.wait()
        lan.stop()
        shutil.rmtree(home, ignore_errors=True)


CASES = {"http": case_http, "built_page": case_built_page, "empty_dir": case_empty_dir,
         "thread_limits": case_thread_limits, "lifecycle": case_lifecycle, "relay": case_relay, "slow_browsers": case_slow_browsers,
         "peers": case_peers, "pages": case_pages, "supervised": case_supervised}

for name, fn in CASES.items():
    if ONLY and name not in ONLY:
        continue
    t0 = time.monotonic()
    try:
        fn()
    except Exception as e:  # noqa: BLE001
        import traceback
        traceback.print_exc()
        failures.append(f"{name}: {e!r}")
    print(f"{name}: done in {time.monotonic() - t0:.1f} s", flush=True)

print(f"{passed} checks passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
