"""The simulated units the Python tests drive: the real trelk-unit-sim on a
pseudo-terminal, published as COM<n> in the test's device folder
(TRELK_DEVICE_DIR, which the module reads at its import)."""

import os
import subprocess
import sys
import threading
import time

import pytest

pytest_plugins = ["pytester"]

GENEROUS_S = 10  # a bound for conditions, never a pause


def dying_with_us(argv):
    """argv run so that it is killed when this process ends, however it
    ends: a link left behind by a killed test waits for its alias's closed
    pty and takes the next pty given that number, another test's
    (util-linux setpriv sets the death signal, then execs)."""
    return ["/usr/bin/setpriv", "--pdeathsig", "KILL", "--", *argv]


def foreign_env():
    """The environment for programs not ours (ser2net, mosquitto, paho): no
    sanitizer runtime preloaded, which the sanitized builds' tests carry for
    the module."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


def run_plugin(pytester, *args):
    """pytest with the plugin on a generated test file, in a process of its
    own. Its rootdir is pinned to the generated file's folder: pytest takes
    the common ancestor of whatever path-like arguments it is given (a
    --trelk-device path among them), which for a checkout under /tmp is /tmp,
    and the test ids (and the attachments' names made of them) would then
    carry the folders between."""
    return pytester.runpytest_subprocess(*args, "-p", "no:cacheprovider",
                                         f"--rootdir={pytester.path}", timeout=120)


def wait_until(predicate, timeout=GENEROUS_S):
    """True once predicate() holds, False when the bound passed first."""
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() >= end:
            return predicate()
        time.sleep(0.005)
    return True


class Sim:
    """One trelk-unit-sim: its standard input for commands, its output lines
    ("outputs BITS") gathered as they come."""

    def __init__(self, com, args, directory):
        self.com = com
        self.path = os.path.join(directory, f"COM{com}")
        self.proc = subprocess.Popen(
            dying_with_us([os.environ["TRELK_SIM"], "--dir", directory, "--com", str(com), *args]),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        assert wait_until(lambda: any(" as " in l for l in self.got())), self.got()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def got(self):
        with self.lock:
            return list(self.lines)

    def outputs(self):
        """The output lines the unit received, in order."""
        return [l.split()[1] for l in self.got() if l.startswith("outputs ")]

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def wait_outputs(self, predicate):
        return wait_until(lambda: predicate(self.outputs()))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=GENEROUS_S)
        self.reader.join(timeout=GENEROUS_S)


@pytest.fixture
def devices():
    """The device folder; the tests' COM numbers are theirs alone in it."""
    directory = os.environ["TRELK_DEVICE_DIR"]
    os.makedirs(directory, exist_ok=True)
    return directory


@pytest.fixture
def sim(devices):
    """sim(com, *args): starts a simulated unit; every one ends with the test."""
    started = []

    def start(com, *args):
        unit = Sim(com, list(args), devices)
        started.append(unit)
        return unit

    yield start
    for unit in started:
        unit.stop()


@pytest.fixture
def python_child():
    """Runs a Python script in a child with the module's environment."""
    children = []

    def run(script):
        child = subprocess.Popen(dying_with_us([sys.executable, "-c", script]), stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        children.append(child)
        return child

    yield run
    for child in children:
        if child.poll() is None:
            child.kill()
            child.wait()


def free_tcp_port():
    """A port nothing listens on now, on 127.0.0.1 (as tests/kit/Tcp.h)."""
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    """Debian's mosquitto on 127.0.0.1 with a private configuration and store
    (as tests/kit/Broker.h), and extra configuration lines when asked."""

    def __init__(self, directory, extra=""):
        import pwd
        self.port = free_tcp_port()
        self.dir = directory
        conf = os.path.join(directory, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"user {pwd.getpwuid(os.geteuid()).pw_name}\n"
                    f"listener {self.port} 127.0.0.1\nallow_anonymous true\n"
                    f"persistence true\npersistence_location {directory}/\n"
                    f"log_dest file {directory}/log\n" + extra)
        self.proc = subprocess.Popen(dying_with_us(["/usr/sbin/mosquitto", "-c", conf]), env=foreign_env(),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        import socket

        def listening():
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                return False
        assert wait_until(listening), "the broker does not listen"

    @property
    def url(self):
        return f"mqtt://127.0.0.1:{self.port}"

    def retained(self, topic_filter, count):
        """The first `count` messages a fresh subscriber gets (paho, through
        tests/kit/mqtt_listen.py): (topic, retained, fields)."""
        listen = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                              "kit", "mqtt_listen.py")
        child = subprocess.Popen(dying_with_us(["/usr/bin/python3", listen, "127.0.0.1",
                                                str(self.port), topic_filter]), stdout=subprocess.PIPE, text=True,
                                 env=foreign_env())
        got = []
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(child.stdout), daemon=True)
        reader.start()
        wait_until(lambda: len([l for l in lines if not l.startswith("#")]) >= count)
        child.kill()
        child.wait()
        for line in lines:
            if line.startswith("#"):
                continue
            topic, retain, *fields = line.rstrip("\n").split("\t")
            got.append((topic, retain == "1", dict(f.split("=", 1) for f in fields)))
        return got

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=GENEROUS_S)


@pytest.fixture
def broker(tmp_path):
    started = Broker(str(tmp_path))
    yield started
    started.stop()
