#!/usr/bin/env python3
"""Runs the manual's example commands and compares their output with the page.

An example block of a page in doc/ (or README.md) is checked when an HTML
comment before it says how to set it up:

    <!-- check: sim --com 1 --inputs 10100000; dir /tmp/trelk-com -->

Directives, separated by ';':
  sim ARGS        start trelk-unit-sim with ARGS in the block's private
                  device folder (once per unit; --com N names it)
  dir PATH        the device folder as the page shows it: the private
                  folder's path is written as PATH in the output
  at MS [COMn] TEXT
                  MS milliseconds after each command started, send TEXT to
                  the simulated unit's standard input (to COMn's, or to every
                  unit's)
  ports-line LINE a line of the user's ports file (COM<n> = ADDRESS)
  unordered       the output's lines may come in any order (several units)
  unit-got        the block is what the units of the block before printed
                  (their "outputs BITS" lines; words after the bits are notes)

In a block, a line starting with "$ " is a command run by bash in a
scratch folder (with tests/ of the source tree beside it); the lines up to
the next command are its output, standard output and standard error
together, as a terminal shows them. A line "..." or "…" stands for any lines. Times, dates, numbers
of three digits or more (except eight-bit lines), decimals and runs of
spaces (column widths) and pseudo-terminals' numbers are compared by shape, not value.

The manual pages (doc/man/*.1.in, as built) are held to the programs' --help: every
option and every command --help names must be in the program's page.

Usage: check_doc.py [--list] [PAGE...]   (default: README.md and doc/*.md)
Needs trelk-io and trelk-unit-sim built in build/ or $TRELK_BUILD_DIR (and the
Python module there for doc/python.md).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("TRELK_BUILD_DIR", os.path.join(TOP, "build"))
SIM = os.path.join(BUILD, "tools", "trelk-unit-sim")
PROGRAM_DIRS = [os.path.join(BUILD, d) for d in ("cli", "app", "tools")]
# The trelk package of doc/python.md: the build's, or with
# TRELK_DOC_INSTALLED_PYTHON=1 the one installed (the package check).
PYTHON_DIR = os.path.join(BUILD, "python")
INSTALLED_PYTHON = os.environ.get("TRELK_DOC_INSTALLED_PYTHON") == "1"
COMMAND_LIMIT_S = 60      # a command that runs longer than this has hung
UNIT_START_LIMIT_S = 20   # a simulated unit that has not published by then failed

MARK = re.compile(r"^<!--\s*check:(.*?)-->\s*$")
VOLATILE = re.compile(
    r"(?P<pty>/dev/pts/\d+)"
    r"|(?P<time>\d{4}-\d\d-\d\d[ T]\d\d:\d\d:\d\d(?:\.\d+)?(?:[+-]\d\d:\d\d|Z)?)"
    r"|(?P<decimal>\d+\.\d+)"
    r"|(?P<number>\d+)"
    r'|(?P<host>hostname="[^"]*")'
    r"|(?P<spaces> +)")


def shape(expected):
    """The regular expression a line of output must match."""
    out, at = [], 0
    for m in VOLATILE.finditer(expected):
        out.append(re.escape(expected[at:m.start()]))
        text = m.group(0)
        if m.group("pty"):
            out.append(r"/dev/pts/\d+")
        elif m.group("time"):
            out.append(r"\d{4}-\d\d-\d\d[ T]\d\d:\d\d:\d\d(?:\.\d+)?(?:[+-]\d\d:\d\d|Z)?")
        elif m.group("decimal"):
            out.append(r"\d+(?:\.\d+)?")
        elif m.group("number"):
            keep = len(text) < 3 or re.fullmatch(r"[01]{8}", text)
            out.append(re.escape(text) if keep else r"\d+")
        elif m.group("host"):
            out.append(r'hostname="[^"]*"')
        else:
            out.append(" +")
        at = m.end()
    out.append(re.escape(expected[at:]))
    return "".join(out)


def matches(expected, got):
    """Whether the lines got fit the lines expected (with "..." wildcards)."""
    patterns = [None if e.strip() in ("...", "…") else re.compile(shape(e.rstrip()))
                for e in expected]

    def fit(i, j):
        if i == len(patterns):
            return j == len(got)
        if patterns[i] is None:
            return any(fit(i + 1, k) for k in range(j, len(got) + 1))
        return j < len(got) and patterns[i].fullmatch(got[j].rstrip()) is not None and fit(i + 1, j + 1)

    return fit(0, 0)


def unordered_matches(expected, got):
    """Every expected line fits one line got, each used once, none left over."""
    if len(expected) != len(got):
        return False
    left = [g.rstrip() for g in got]
    for e in expected:
        pattern = re.compile(shape(e.rstrip()))
        hit = next((k for k, g in enumerate(left) if pattern.fullmatch(g)), None)
        if hit is None:
            return False
        left.pop(hit)
    return True


class Block:
    def __init__(self, page, line, directives, lines):
        self.page, self.line, self.lines = page, line, lines
        self.sims, self.at, self.dir, self.ports = [], [], None, []
        self.unordered = self.unit_got = False
        for d in filter(None, (x.strip() for x in directives.split(";"))):
            word, _, rest = d.partition(" ")
            if word == "sim":
                self.sims.append(rest.split())
            elif word == "dir":
                self.dir = rest.strip()
            elif word == "at":
                ms, _, text = rest.partition(" ")
                target = None
                if re.fullmatch(r"COM\d+", text.split(" ")[0]):
                    target, _, text = text.partition(" ")
                self.at.append((int(ms), target, text))
            elif word == "ports-line":
                self.ports.append(rest.strip())
            elif word == "unordered":
                self.unordered = True
            elif word == "unit-got":
                self.unit_got = True
            else:
                raise SystemExit(f"{page}:{line}: unknown directive {word!r}")

    def where(self):
        return f"{os.path.relpath(self.page, TOP)}:{self.line}"

    def steps(self):
        """(command, expected output lines) in order."""
        steps = []
        for text in self.lines:
            if text.startswith("$ "):
                steps.append((text[2:], []))
            elif steps:
                steps[-1][1].append(text)
            else:
                raise SystemExit(f"{self.where()}: output before the first command")
        return steps


def blocks_of(page):
    lines = open(page, encoding="utf-8").read().split("\n")
    found, i = [], 0
    while i < len(lines):
        m = MARK.match(lines[i])
        i += 1
        if not m:
            continue
        while i < len(lines) and not lines[i].strip():
            i += 1
        start, body = i + 1, []
        while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
            body.append(lines[i][4:])
            i += 1
        while body and not body[-1].strip():
            body.pop()
        if not body:
            raise SystemExit(f"{page}:{start}: a check mark with no example block after it")
        found.append(Block(page, start, m.group(1), body))
    return found


class Units:
    """The simulated units of one block, each a process of its own."""

    def __init__(self, block, devices):
        self.procs, self.printed, self.readers = {}, {}, []
        for args in block.sims:
            com = args[args.index("--com") + 1] if "--com" in args else "1"
            proc = subprocess.Popen([SIM, "--dir", devices] + args, stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    text=True, bufsize=1)
            name = "COM" + com
            self.procs[name], self.printed[name] = proc, []
            reader = threading.Thread(target=self._read, args=(proc, self.printed[name]), daemon=True)
            reader.start()
            self.readers.append(reader)
        deadline = time.monotonic() + UNIT_START_LIMIT_S
        for name in self.procs:
            while not os.path.exists(os.path.join(devices, name)):
                if time.monotonic() > deadline or self.procs[name].poll() is not None:
                    self.stop()
                    raise RuntimeError(f"{block.where()}: the simulated unit {name} did not start")
                time.sleep(0.02)

    @staticmethod
    def _read(proc, into):
        for line in proc.stdout:
            into.append(line.rstrip("\n"))

    def say(self, target, text):
        for name, proc in self.procs.items():
            if target in (None, name) and proc.poll() is None:
                proc.stdin.write(text + "\n")
                proc.stdin.flush()

    def stop(self):
        for proc in self.procs.values():
            if proc.poll() is None:
                try:
                    proc.stdin.write("quit\n")
                    proc.stdin.flush()
                except BrokenPipeError:
                    pass
        for proc in self.procs.values():
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        for reader in self.readers:
            reader.join(timeout=5)

    def outputs(self):
        return [l for name in self.printed for l in self.printed[name] if l.startswith("outputs ")]


def run_block(block, scratch, previous_units):
    """The block's failures, as text; and its units (for a unit-got block)."""
    if block.unit_got:
        if previous_units is None:
            return [f"{block.where()}: unit-got with no block before it"], None
        got = previous_units.outputs()
        expected = [" ".join(l.split()[:2]) for l in block.lines]
        if got != expected:
            return [f"{block.where()}: the units got\n  " + "\n  ".join(got)], None
        return [], None
    devices = os.path.join(scratch, "com")
    work = os.path.join(scratch, "work")
    os.makedirs(devices)
    os.makedirs(work)
    os.symlink(os.path.join(TOP, "tests"), os.path.join(work, "tests"))
    if block.ports:
        os.makedirs(os.path.join(scratch, "config", "trelk-check"))
        with open(os.path.join(scratch, "config", "trelk-check", "ports.conf"), "w") as f:
            f.write("\n".join(block.ports) + "\n")
    # The Python module as the build made it, for Debian's python3 (first, as
    # on the bench, whatever Python the caller's PATH prefers).
    env = dict(os.environ, TRELK_DEVICE_DIR=devices, XDG_CONFIG_HOME=os.path.join(scratch, "config"),
               PATH=os.pathsep.join(PROGRAM_DIRS + ["/usr/bin", os.environ.get("PATH", "")]),
               PYTHONPATH=PYTHON_DIR, PYTHONDONTWRITEBYTECODE="1", LC_ALL="C.UTF-8")
    if INSTALLED_PYTHON:
        del env["PYTHONPATH"]
    units = Units(block, devices)
    failures = []
    try:
        for command, expected in block.steps():
            cat = re.fullmatch(r"cat (\S+)", command)
            if cat and not os.path.exists(os.path.join(work, cat.group(1))):
                # The page shows the file it then uses: make it from the page.
                with open(os.path.join(work, cat.group(1)), "w", encoding="utf-8") as f:
                    f.write("\n".join(expected) + "\n")
            proc = subprocess.Popen(["bash", "-c", command], cwd=work, env=env, text=True,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            timers = [threading.Timer(ms / 1000.0, units.say, (target, text))
                      for ms, target, text in block.at]
            for t in timers:
                t.start()
            try:
                out, _ = proc.communicate(timeout=COMMAND_LIMIT_S)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.communicate()
                failures.append(f"{block.where()}: `{command}` ran longer than {COMMAND_LIMIT_S} s")
                continue
            finally:
                for t in timers:
                    t.cancel()
            got = out.replace(devices, block.dir or devices).split("\n")
            if got and got[-1] == "":
                got.pop()
            fits = unordered_matches if block.unordered else matches
            if not fits(expected, got):
                failures.append(f"{block.where()}: `{command}` printed\n  " + "\n  ".join(got) +
                                "\n  where the page shows\n  " + "\n  ".join(expected))
    finally:
        units.stop()
    return failures, units


MAN_PAGES = {  # program (in the build) -> its manual page
    os.path.join("cli", "trelk-io"): "trelk-io.1.in",
    os.path.join("tools", "trelk-unit-sim"): "trelk-unit-sim.1.in",
    os.path.join("app", "trelk-check"): "trelk-check.1.in",
}


def man_pages_in_step():
    """What the programs' --help names that their manual pages lack."""
    failures = []
    for program, page in MAN_PAGES.items():
        path = os.path.join(BUILD, program)
        if not os.access(path, os.X_OK):
            continue  # a build without the window has no trelk-check
        help_text = subprocess.run([path, "--help"], capture_output=True, text=True,
                                   env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
        # The built page where there is one: parts of a page may be filled in
        # at build time.
        built = os.path.join(BUILD, "doc", page[:-len(".in")])
        source = built if os.path.exists(built) else os.path.join(TOP, "doc", "man", page)
        text = open(source, encoding="utf-8").read()
        text = re.sub(r"\\f[BIRP]", "", text).replace("\\-", "-")
        words = set(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", help_text))
        # trelk-io's commands: the first word of each entry under "Commands:".
        commands = re.search(r"^Commands:\n(.*?)\n\n", help_text, re.S | re.M)
        if commands:
            words |= set(re.findall(r"^  ([a-z]+)\b", commands.group(1), re.M))
        missing = sorted(w for w in words if not re.search(r"(?<![\w-])" + re.escape(w) + r"(?![\w-])", text))
        if missing:
            failures.append(f"doc/man/{page} lacks what `{os.path.basename(program)} --help` names: "
                            + ", ".join(missing))
    return failures


def main(argv):
    listing = "--list" in argv
    pages = [a for a in argv if a != "--list"]
    if not pages:
        docs = os.path.join(TOP, "doc")
        pages = [os.path.join(TOP, "README.md")] + sorted(
            os.path.join(docs, p) for p in os.listdir(docs) if p.endswith(".md"))
    blocks = [b for p in pages for b in blocks_of(p)]
    if listing:
        for b in blocks:
            what = "(what the units got)" if b.unit_got else "; ".join(c for c, _ in b.steps())
            print(f"{b.where()}: {what}")
        return 0
    for program in (SIM, os.path.join(BUILD, "cli", "trelk-io")):
        if not os.access(program, os.X_OK):
            print(f"check-doc: {program} is not built", file=sys.stderr)
            return 2
    failures, units = man_pages_in_step(), None
    for block in blocks:
        scratch = tempfile.mkdtemp(prefix="trelk-doc-")
        try:
            found, units = run_block(block, scratch, units)
        except RuntimeError as e:
            found, units = [str(e)], None
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        failures += found
        print(f"check-doc: {block.where()} {'FAILED' if found else 'ok'}")
    for f in failures:
        print("check-doc: " + f, file=sys.stderr)
    print(f"check-doc: {len(blocks)} example blocks, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
