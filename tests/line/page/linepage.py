"""What the line page's browser tests share: a private mosquitto that serves
the page from its websockets listener, a headless chromium driven by
selenium, and a paho client that reads and writes the line's topics."""

import json
import os
import pwd
import queue
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import paho.mqtt.client as paho
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

# Bounds of waits: generous, a loaded machine must not fail a test.
BOUND_S = 20


def dying_with_us(argv):
    """argv run so that it is killed when this process ends, however it
    ends: a serve or a link left behind by a killed test waits for its
    alias's closed pty and takes the next pty given that number, another
    test's (util-linux setpriv sets the death signal, then execs)."""
    return ["/usr/bin/setpriv", "--pdeathsig", "KILL", "--", *argv]


def wait_until(what, check, bound=BOUND_S):
    """Polls check() until it gives something true; fails after bound."""
    end = time.monotonic() + bound
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def css_hex(rgb):
    """'rgb(166, 202, 240)' or 'rgba(...)' as '#A6CAF0'."""
    inner = rgb[rgb.index("(") + 1 : rgb.index(")")]
    parts = [int(float(p)) for p in inner.split(",")[:3]]
    return "#%02X%02X%02X" % tuple(parts)


# A websockets listener of mosquitto 2.0.11 takes no address: given
# 127.0.0.1 it listens on every address of the machine. Given an interface's
# name it listens on that interface's address only, so the tests' listeners
# name lo; start() checks what they hold with ss.
WS_LOOPBACK = "lo"


def listening_sockets(pid):
    """The local addresses pid listens on (TCP), as ss shows them."""
    out = subprocess.run(["ss", "-Hltnp"], check=True, capture_output=True, text=True).stdout
    return [line.split()[3] for line in out.splitlines() if f"pid={pid}," in line]


def on_loopback(address):
    host = address.rsplit(":", 1)[0].strip("[]")
    return host.startswith("127.") or host in ("::1", "::ffff:127.0.0.1") or \
        host.startswith("::ffff:127.")


def make_certificate(directory, names="DNS:localhost,IP:127.0.0.1,DNS:line-broker"):
    """A throwaway CA and a broker certificate it signs, for names: the
    paths of the CA, the certificate and its key."""
    ca, key, crt = (os.path.join(directory, n) for n in ("ca.crt", "broker.key", "broker.crt"))
    csr = os.path.join(directory, "broker.csr")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    quiet = dict(check=True, capture_output=True)
    subprocess.run(["openssl", "req", "-x509", *ec, "-days", "2", "-subj", "/CN=trelk test CA",
                    "-keyout", os.path.join(directory, "ca.key"), "-out", ca], **quiet)
    subprocess.run(["openssl", "req", "-new", *ec, "-subj", "/CN=trelk test broker",
                    "-addext", "subjectAltName=" + names, "-keyout", key, "-out", csr], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey",
                    os.path.join(directory, "ca.key"), "-copy_extensions", "copy",
                    "-set_serial", "1", "-days", "2", "-out", crt], **quiet)
    return ca, crt, key


class Broker:
    """mosquitto on free ports of this machine's loopback: a plain listener
    for the benches and the tests' client, a websockets one serving
    page_dir."""

    def __init__(self, page_dir):
        self.dir = tempfile.mkdtemp(prefix="trelk-line-page-")
        self.page_dir = page_dir
        self.proc = None
        self.mqtt_port = free_port()
        self.ws_port = free_port()
        self.conf = (
            "per_listener_settings false\n"
            "persistence false\n"
            "allow_anonymous true\n"
            f"listener {self.mqtt_port} 127.0.0.1\n"
            f"listener {self.ws_port} {WS_LOOPBACK}\n"
            "protocol websockets\n"
            f"http_dir {page_dir}\n"
        )

    def from_example(self, example, acl, users):
        """The package's example configuration as an administrator sets it
        up: on this broker's ports, with the example ACL and a password file
        holding users (name → password)."""
        passwd = os.path.join(self.dir, "line.passwd")
        open(passwd, "w").close()
        os.chmod(passwd, 0o600)
        for name, password in users.items():
            subprocess.run(["mosquitto_passwd", "-b", passwd, name, password], check=True)
        shutil.copy(acl, os.path.join(self.dir, "line.acl"))
        self.tls_port = free_port()
        self.wss_port = free_port()
        self.ca, crt, key = make_certificate(self.dir)
        # Started as root, mosquitto reads these as its own user.
        if os.geteuid() == 0:
            owner = pwd.getpwnam("mosquitto")
            for path in (self.dir, passwd, os.path.join(self.dir, "line.acl"), key):
                os.chown(path, owner.pw_uid, owner.pw_gid)
        swaps = {
            "listener 1883": f"listener {self.mqtt_port} 127.0.0.1",
            "listener 8883": f"listener {self.tls_port} 127.0.0.1",
            "listener 9001": f"listener {self.ws_port} {WS_LOOPBACK}",
            "listener 9443": f"listener {self.wss_port} {WS_LOOPBACK}",
            "http_dir ": f"http_dir {self.page_dir}",
            "certfile ": f"certfile {crt}",
            "keyfile ": f"keyfile {key}",
            "password_file ": f"password_file {passwd}",
            "acl_file ": f"acl_file {os.path.join(self.dir, 'line.acl')}",
        }
        lines = []
        with open(example) as f:
            for line in f.read().splitlines():
                for start, instead in swaps.items():
                    if line == start or (start.endswith(" ") and line.startswith(start)):
                        line = instead
                lines.append(line)
        self.conf = "\n".join(lines) + "\n"
        for needed in (f"listener {self.ws_port}", f"listener {self.tls_port}",
                       f"listener {self.wss_port}", f"http_dir {self.page_dir}", "acl_file ",
                       "message_size_limit "):
            assert needed in self.conf, "the example has no line for " + needed
        # Debian's mosquitto.conf sets it: the example must not again.
        assert "persistence_location" not in self.conf
        return self

    def start(self):
        conf = os.path.join(self.dir, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(self.conf)
        self.log = open(os.path.join(self.dir, "mosquitto.log"), "w")
        self.proc = subprocess.Popen(
            dying_with_us(["mosquitto", "-c", conf]), stdout=self.log, stderr=subprocess.STDOUT
        )

        def listening():
            if self.proc.poll() is not None:
                raise AssertionError("mosquitto ended: " + self.log_text())
            for port in self.ports():
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                except OSError:
                    return False
            return True

        wait_until("mosquitto to listen", listening)
        # Nothing of a test listens beyond this machine.
        held = listening_sockets(self.proc.pid)
        assert len(held) >= len(self.ports()), held
        assert all(on_loopback(a) for a in held), "mosquitto listens beyond loopback: %s" % held
        return self

    def ports(self):
        return [p for p in (self.mqtt_port, self.ws_port, getattr(self, "tls_port", None),
                            getattr(self, "wss_port", None)) if p]

    def halt(self):
        """Down; start() brings it up again on the same ports, its retained
        messages gone (no persistence here)."""
        self.proc.terminate()
        self.proc.wait(timeout=BOUND_S)
        self.log.close()

    def log_text(self):
        with open(os.path.join(self.dir, "mosquitto.log")) as f:
            return f.read()

    def url(self):
        return f"http://127.0.0.1:{self.ws_port}/index.html"

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=BOUND_S)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Client:
    """A paho client on the broker's plain listener: publishes what a bench
    would, and keeps every message of the topics it subscribed to."""

    def __init__(self, broker, name, username=None, password=None):
        self.messages = queue.Queue()
        self.c = paho.Client(client_id=name, clean_session=True)
        if username:
            self.c.username_pw_set(username, password)
        self.connected = False
        self.c.on_connect = self._on_connect
        self.c.on_message = lambda c, u, m: self.messages.put((m.topic, m.payload, m.retain))
        self.c.connect("127.0.0.1", broker.mqtt_port)
        self.c.loop_start()
        wait_until("the client " + name + " to connect", lambda: self.connected)

    def _on_connect(self, c, u, flags, rc):
        self.connected = rc == 0

    def subscribe(self, topic):
        done = queue.Queue()
        self.c.on_subscribe = lambda c, u, mid, q: done.put(mid)
        _, mid = self.c.subscribe(topic, qos=1)
        assert done.get(timeout=BOUND_S) == mid

    def publish(self, topic, payload, retain=True):
        if isinstance(payload, dict):
            payload = json.dumps(payload, ensure_ascii=False)
        info = self.c.publish(topic, payload, qos=1, retain=retain)
        info.wait_for_publish(BOUND_S)
        assert info.is_published(), topic

    def next(self, bound=BOUND_S):
        return self.messages.get(timeout=bound)

    def stop(self):
        self.c.loop_stop()
        self.c.disconnect()


def browser(width=1280, height=1000, extra=()):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in (
        "--headless=new",
        "--no-sandbox",  # root in CI
        "--disable-gpu",
        "--disable-dev-shm-usage",
        f"--window-size={width},{height}",
        "--lang=ja",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        # A profile of its own, new each time (a pinned certificate,
        # --ignore-certificate-errors-spki-list, holds only with one).
        "--user-data-dir=" + tempfile.mkdtemp(prefix="trelk-line-browser-"),
        *extra,
    ):
        options.add_argument(arg)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class Page:
    """The page in the browser, asked the way an operator looks at it."""

    def __init__(self, driver):
        self.d = driver

    def open(self, url):
        self.d.get(url)
        WebDriverWait(self.d, BOUND_S).until(
            lambda d: d.find_element(By.ID, "broker").get_attribute("data-state") == "up"
        )

    def errors(self):
        """The browser's errors since last asked: scripts that failed,
        what the page's security policy blocked."""
        return [e["message"] for e in self.d.get_log("browser") if e["level"] == "SEVERE"]

    def wait(self, what, check):
        try:
            return WebDriverWait(self.d, BOUND_S, poll_frequency=0.02).until(lambda d: check())
        except Exception as e:
            raise AssertionError("timed out waiting for " + what) from e

    def bench(self, level):
        found = self.d.find_elements(By.CSS_SELECTOR, f'section.bench[data-bench="{level}"]')
        return found[0] if found else None

    def unit(self, bench, port):
        found = self.d.find_elements(
            By.CSS_SELECTOR, f'section.bench[data-bench="{bench}"] article.unit[data-port="{port}"]'
        )
        return found[0] if found else None

    def lamp_colours(self, unit, kind):
        """Colours of channels 1..8 as shown."""
        # One round trip to the browser, not sixteen: the machine may be busy.
        colours = self.d.execute_script(
            "const out = [];"
            "for (let ch = 1; ch <= 8; ++ch) {"
            "  const l = arguments[0].querySelector(`.lamp.${arguments[1]}[data-channel='${ch}']`);"
            "  out.push(getComputedStyle(l).backgroundColor);"
            "}"
            "return out;", unit, kind)
        return [css_hex(c) for c in colours]

    def output_lamp(self, unit, ch):
        return unit.find_element(By.CSS_SELECTOR, f".lamp.output[data-channel='{ch}']")

    def shot(self, path):
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        self.d.save_screenshot(path)


class SimUnit:
    """trelk-unit-sim on a pseudo-terminal published as dev_dir/COMn; its
    standard input takes commands, every line it gets is in lines."""

    def __init__(self, program, dev_dir, com, period_ms=50):
        self.lines = queue.Queue()
        self.proc = subprocess.Popen(
            dying_with_us([program, "--dir", dev_dir, "--com", str(com),
                           "--period-ms", str(period_ms)]),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            text=True, bufsize=1)
        threading.Thread(target=self._read, daemon=True).start()
        wait_until("the simulated unit's COM%d" % com,
                   lambda: os.path.exists(os.path.join(dev_dir, "COM%d" % com)))

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def next_outputs(self, bound=BOUND_S):
        """The next output line the unit got, as its bits."""
        end = time.monotonic() + bound
        while True:
            line = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            if line.startswith("outputs "):
                return line.split()[1]

    def stop(self):
        if self.proc.poll() is None:
            self.send("quit")
            try:
                self.proc.wait(timeout=BOUND_S)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


class Serve:
    """trelk-io serve over the simulated units of dev_dir."""

    def __init__(self, program, broker, dev_dir, bench, ports, allow_set=False, model=2):
        args = [program, "serve", "--port", ports, "--bench", bench, "--model", str(model),
                "--broker", f"mqtt://127.0.0.1:{broker.mqtt_port}"]
        if allow_set:
            args.append("--allow-set")
        self.log = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen(dying_with_us(args), env=dict(os.environ, TRELK_DEVICE_DIR=dev_dir),
                                     stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT)

    def output(self):
        self.log.seek(0)
        return self.log.read()

    def kill(self):
        self.proc.kill()
        self.proc.wait()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=BOUND_S)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
