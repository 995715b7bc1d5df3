"""pytest plugin: the units of an end-of-line check as fixtures.

Installed with the trelk package and registered through its ``pytest11``
entry point, so pytest loads it by itself::

    pytest --trelk-port 1,2,5 --trelk-device /dev/ttyUSB0 --trelk-junit report.xml

``unit`` runs a test once per unit given (its id the unit's name: "COM1", or
the path); ``units`` hands a test all of them. Each unit is opened once per
session and every output is switched off after each test. A failed test gets
the line's state and reason in its failure text, and the unit's record of the
last seconds beside the report as a value change dump and a CSV file.
``--trelk-junit`` writes a JUnit report (the Ant format CI systems read) with
one suite per unit whose properties are the unit's port and identity; pytest's
own ``--junitxml`` gets them as each test's properties.
"""

from __future__ import annotations

import contextlib
import json
import os
import re
import signal
import socket
import tempfile
import threading
import time
from datetime import datetime, timezone
from typing import NamedTuple, Optional
from xml.sax.saxutils import quoteattr

import pytest

import trelk

#: How much of the record a failed test gets attached, by default.
RECORD_SECONDS = 10.0
#: How long the session's end waits for the broker to take the last results.
LINE_FLUSH_MS = 5000
_ALL_OFF = "00000000"
# A file name made from a test's and a unit's names: what a file system
# takes everywhere, and short enough for it.
_UNSAFE = re.compile(r"[^A-Za-z0-9._-]+")
_NAME_LIMIT = 120


class Target(NamedTuple):
    """A unit named on the command line."""
    port: Optional[int]
    device: Optional[str]

    @property
    def name(self) -> str:
        return f"COM{self.port}" if self.port is not None else self.device


def pytest_addoption(parser):
    group = parser.getgroup("trelk", "the I/O unit on a serial line (trelk)")
    group.addoption("--trelk-port", action="append", default=[], metavar="N[,N...]",
                    help="the units on COM N (again, or several with commas: 1,2,5)")
    group.addoption("--trelk-device", action="append", default=[], metavar="PATH",
                    help="a unit at PATH or a network address (again for each)")
    group.addoption("--trelk-model", default=None, metavar="0|1|2",
                    help="the units' model as the window's selector has it: 0 8 inputs, "
                         "1 8 outputs, 2 4 of each")
    group.addoption("--trelk-wait", type=float, default=0.0, metavar="SECONDS",
                    help="how long a unit's port may take to open (a unit being plugged in)")
    group.addoption("--trelk-record-seconds", type=float, default=RECORD_SECONDS,
                    metavar="SECONDS", help="how much of the record a failed test gets "
                    f"attached (default {RECORD_SECONDS:g})")
    group.addoption("--trelk-junit", default=None, metavar="FILE",
                    help="a JUnit report with each unit's port and identity")
    # The line of benches, as trelk-io serve takes it.
    group.addoption("--trelk-broker", default=None, metavar="URL",
                    help="publish each test's outcome, retained, under the unit's topic "
                         "(mqtt://host[:port] or mqtts://...)")
    group.addoption("--trelk-bench", default=None, metavar="NAME",
                    help="the bench's name on the line (default: this computer's name)")
    group.addoption("--trelk-ca", default=None, metavar="FILE",
                    help="mqtts: the CA that signs the broker's certificate")
    group.addoption("--trelk-credentials", default=None, metavar="FILE",
                    help="the broker's login, as serve's --credentials")


def _targets(config) -> list:
    targets = []
    for value in config.getoption("trelk_port"):
        for part in value.split(","):
            part = part.strip()
            if not part.isdigit() or int(part) < 1:
                raise pytest.UsageError(f"--trelk-port: COM numbers such as 1,2,5, not {value!r}")
            targets.append(Target(int(part), None))
    for device in config.getoption("trelk_device"):
        if not device or "\0" in device:
            raise pytest.UsageError("--trelk-device: a path or a network address")
        targets.append(Target(None, device))
    names = [t.name for t in targets]
    for name in names:
        if names.count(name) > 1:
            raise pytest.UsageError(f"trelk: {name} is given twice")
    return targets


def _model(config):
    model = config.getoption("trelk_model")
    if model is None:
        return None
    if model.isdigit() and int(model) in trelk.MODELS:
        return int(model)
    if model in ("inputs", "outputs", "mixed"):
        return model
    raise pytest.UsageError("--trelk-model: 0, 1 or 2")


class _Session:
    """The units of the session, each opened once, when a test first needs it."""

    def __init__(self, config):
        self.config = config
        self.targets = _targets(config)
        self.model = _model(config)
        self.wait = config.getoption("trelk_wait")
        self.record_seconds = max(0.0, config.getoption("trelk_record_seconds"))
        self.opened = {}
        self.line = None
        broker = config.getoption("trelk_broker")
        if broker:
            if not hasattr(trelk._trelk, "Results"):
                raise pytest.UsageError("--trelk-broker: this build has no line of benches")
            try:
                self.line = trelk._trelk.Results(
                    broker, config.getoption("trelk_bench") or "",
                    config.getoption("trelk_ca") or "",
                    config.getoption("trelk_credentials") or "")
            except ValueError as why:
                raise pytest.UsageError(f"--trelk-broker: {why}") from None
        self.results = []  # (nodeid, unit names, outcome, seconds, message, text)
        self.started = datetime.now(timezone.utc)

    def unit(self, target: Target) -> trelk.Unit:
        unit = self.opened.get(target.name)
        if unit is None or unit.closed:
            unit = trelk.Unit(target.port, device=target.device, model=self.model,
                              wait=self.wait)
            self.opened[target.name] = unit
        return unit

    def close(self):
        for unit in self.opened.values():
            unit.close()
        if self.line is not None:
            self.line.stop()

    def publish(self, nodeid: str, outcome: str, seconds: float, units: list):
        """Each unit's last result on the line: retained under its topic."""
        if self.line is None:
            return
        for unit in units:
            payload = {"test": nodeid, "outcome": outcome,
                       "time": datetime.now(timezone.utc).isoformat(timespec="milliseconds")
                       .replace("+00:00", "Z"),
                       "duration": round(seconds, 3), "unit": unit.identity._asdict()}
            self.line.publish(unit.name, json.dumps(payload, ensure_ascii=False))

    def report_dir(self) -> str:
        for option in ("trelk_junit", "xmlpath"):
            path = self.config.getoption(option, None)
            if path:
                return os.path.dirname(os.path.abspath(path))
        return str(self.config.invocation_params.dir)


_SESSION = pytest.StashKey[_Session]()
_USED = pytest.StashKey[list]()
_STARTED = pytest.StashKey[float]()
_SAVED_SIGNALS = pytest.StashKey[dict]()


def _stop_as_interrupt(signum, frame):
    raise KeyboardInterrupt(f"stopped by {signal.Signals(signum).name}")


def pytest_configure(config):
    session = _Session(config)
    config.stash[_SESSION] = session
    # As trelk-io: SIGTERM (a CI job cancelled) and SIGHUP (the terminal
    # closed) end the session as Ctrl-C does, through the fixtures' ends, so
    # every unit is left with its outputs off rather than as the test left it.
    saved = {}
    if session.targets and threading.current_thread() is threading.main_thread():
        for stop in (signal.SIGTERM, signal.SIGHUP):
            if signal.getsignal(stop) == signal.SIG_DFL:
                saved[stop] = signal.signal(stop, _stop_as_interrupt)
    config.stash[_SAVED_SIGNALS] = saved


def pytest_unconfigure(config):
    for stop, handler in config.stash.get(_SAVED_SIGNALS, {}).items():
        signal.signal(stop, handler)


def pytest_sessionfinish(session, exitstatus):
    ours = session.config.stash.get(_SESSION, None)
    if ours is None:
        return
    path = session.config.getoption("trelk_junit")
    if path:
        _write_junit(ours, path)
    if ours.line is not None and not ours.line.flush(LINE_FLUSH_MS):
        reporter = session.config.pluginmanager.get_plugin("terminalreporter")
        if reporter is not None:
            reporter.write_line(f"trelk: the broker did not take every result within "
                                f"{LINE_FLUSH_MS / 1000:g} s", yellow=True)
    ours.close()


def pytest_generate_tests(metafunc):
    if "unit" not in metafunc.fixturenames:
        return
    targets = metafunc.config.stash[_SESSION].targets
    if not targets:
        skip = pytest.mark.skip(reason="no unit given (--trelk-port, --trelk-device)")
        metafunc.parametrize("unit", [pytest.param(None, marks=skip, id="no-unit")],
                             indirect=True)
        return
    metafunc.parametrize("unit", targets, ids=[t.name for t in targets], indirect=True)


def _take(request, units):
    """Notes the units a test uses: their properties in its JUnit record, and
    when it began, for what a failure attaches."""
    request.node.stash.setdefault(_STARTED, time.monotonic())
    used = request.node.stash.setdefault(_USED, [])
    for unit in units:
        used.append(unit)
        ident = unit.identity
        prefix = f"trelk.{unit.name}." if len(units) > 1 else "trelk."
        request.node.user_properties.append((prefix + "port", unit.name))
        for key in ("device", "kind", "vendor_id", "product_id", "serial", "manufacturer",
                    "product"):
            value = getattr(ident, key)
            if value:
                request.node.user_properties.append((prefix + key, value))


def _leave_off(unit):
    # The next test finds the unit as the first did: every output off.
    if not unit.closed:
        try:
            unit.set(_ALL_OFF)
        except trelk.TrelkError:
            pass  # the line is down or failed: the failure text tells


@pytest.fixture
def unit(request) -> trelk.Unit:
    """The unit of this run of the test (one run per unit given)."""
    session = request.config.stash[_SESSION]
    one = session.unit(request.param)
    _take(request, [one])
    yield one
    _leave_off(one)


@pytest.fixture
def units(request) -> list:
    """Every unit given, in the order of the command line."""
    session = request.config.stash[_SESSION]
    if not session.targets:
        pytest.skip("no unit given (--trelk-port, --trelk-device)")
    every = [session.unit(t) for t in session.targets]
    _take(request, every)
    yield every
    for one in every:
        _leave_off(one)


def _file_name(nodeid: str, unit: str, suffix: str) -> str:
    stem = _UNSAFE.sub("_", f"{nodeid}-{unit}").strip("._")[:_NAME_LIMIT]
    return f"trelk-{stem}{suffix}"


def _write_new(path: str, text: str):
    """Writes a file of its own, then puts it at path: never through a link
    or a file another user left at that name (a shared folder such as /tmp),
    which the rename replaces instead."""
    directory = os.path.dirname(os.path.abspath(path))
    fd, scratch = tempfile.mkstemp(dir=directory, prefix=".trelk-")
    try:
        os.fchmod(fd, 0o644)
        with os.fdopen(fd, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        os.replace(scratch, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(scratch)
        raise


def _line_text(unit: trelk.Unit) -> str:
    state = unit.state
    words = f"{unit.name}: line {state.name}"
    if state.reason:
        words += f" ({state.reason}): {state.text}"
    return words + f"; inputs {unit.inputs.text}, outputs {unit.outputs.text}"


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    used = item.stash.get(_USED, [])
    if not used or not report.failed:
        return
    session = item.config.stash[_SESSION]
    since = max(item.stash.get(_STARTED, 0.0), time.monotonic() - session.record_seconds)
    lines = []
    for unit in used:
        lines.append(_line_text(unit))
        directory = session.report_dir()
        for suffix, form in ((".vcd", "vcd"), (".csv", "csv")):
            path = os.path.join(directory, _file_name(item.nodeid, unit.name, suffix))
            try:
                _write_new(path, unit.record(form, since))
                lines.append(f"  the record since the test began: {path}")
            except OSError as error:
                lines.append(f"  the record could not be written to {path}: {error.strerror}")
    text = "\n".join(lines)
    if hasattr(report.longrepr, "addsection"):
        report.longrepr.addsection("trelk: the unit", text)
    else:
        report.sections.append(("trelk: the unit", text))


def pytest_runtest_logreport(report):
    # Gathered for --trelk-junit: one verdict per test, from its worst phase.
    _REPORTS_OF.setdefault(report.nodeid, []).append(report)


# The phases' reports of the test under way, by its id.
_REPORTS_OF = {}


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    session = item.config.stash[_SESSION]
    _REPORTS_OF.pop(item.nodeid, None)
    yield
    reports = _REPORTS_OF.pop(item.nodeid, [])
    outcome, seconds, message, text = "passed", 0.0, "", ""
    for report in reports:
        seconds += report.duration
        if report.skipped and outcome == "passed":
            outcome = "skipped"
            message = _skip_reason(report)
        elif report.failed:
            kind = "failed" if report.when == "call" else "error"
            if outcome not in ("failed", "error"):
                outcome = kind
                message = _crash_line(report)
                text = report.longreprtext
    used = item.stash.get(_USED, [])
    names = [u.name for u in used]
    session.results.append((item.nodeid, item.name, names, outcome, seconds, message, text))
    session.publish(item.nodeid, outcome, seconds, used)


def _skip_reason(report) -> str:
    longrepr = report.longrepr
    if isinstance(longrepr, tuple) and len(longrepr) == 3:
        return str(longrepr[2])
    return "skipped"


def _crash_line(report) -> str:
    """"AssertionError: input 3 is off": the exception's first line."""
    crash = getattr(report.longrepr, "reprcrash", None)
    text = crash.message if crash is not None else report.longreprtext
    lines = text.strip().splitlines()
    return lines[0] if lines else ""


# XML 1.0 takes no control characters but tab, line feed and carriage return.
_NOT_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")


def _xml(text: str) -> str:
    return _NOT_XML.sub("\ufffd", text)


def _attr(text: str) -> str:
    return quoteattr(_xml(text), {"\n": "&#10;", "\r": "&#13;", "\t": "&#9;"})


def _body(text: str) -> str:
    return _xml(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def _write_junit(session: _Session, path: str):
    host = socket.gethostname() or "localhost"
    stamp = session.started.strftime("%Y-%m-%dT%H:%M:%S")
    suites = [(t.name, t) for t in session.targets]
    named = {name for name, _ in suites}
    if any(not r[2] or set(r[2]) - named for r in session.results):
        suites.append(("no unit", None))
    out = ['<?xml version="1.0" encoding="UTF-8"?>', "<testsuites>"]
    for index, (name, target) in enumerate(suites):
        if target is None:
            cases = [r for r in session.results if not r[2] or set(r[2]) - named]
        else:
            cases = [r for r in session.results if name in r[2]]
        counted = [r for r in cases if r[3] != "skipped"]
        failures = sum(1 for r in counted if r[3] == "failed")
        errors = sum(1 for r in counted if r[3] == "error")
        seconds = sum(r[4] for r in counted)
        out.append(f"  <testsuite name={_attr('pytest ' + name)} package=\"trelk\" id=\"{index}\""
                   f" timestamp=\"{stamp}\" hostname={_attr(host)} tests=\"{len(counted)}\""
                   f" failures=\"{failures}\" errors=\"{errors}\" time=\"{seconds:.3f}\">")
        out.append("    <properties>")
        out.append(f"      <property name=\"tool\" value={_attr('trelk (Python)')}/>")
        out.append(f"      <property name=\"version\" value={_attr(trelk.__version__)}/>")
        unit = session.opened.get(name) if target is not None else None
        if target is not None:
            out.append(f"      <property name=\"port\" value={_attr(name)}/>")
        if unit is not None:
            ident = unit.identity
            out.append(f"      <property name=\"device\" value={_attr(ident.device)}/>")
            if ident.kind:
                out.append(f"      <property name=\"kind\" value={_attr(ident.kind)}/>")
            if ident.vendor_id:
                for key in ("vendor_id", "product_id", "serial", "manufacturer", "product"):
                    out.append(f"      <property name=\"usb.{key}\""
                               f" value={_attr(getattr(ident, key))}/>")
        out.append("    </properties>")
        skipped = []
        for nodeid, _name, _units, outcome, seconds, message, text in cases:
            if outcome == "skipped":
                skipped.append(f"{nodeid}: skipped: {message}")
                continue
            module, _, case = nodeid.partition("::")
            attrs = (f"name={_attr(case or nodeid)} classname={_attr(module or 'pytest')}"
                     f" time=\"{seconds:.3f}\"")
            if outcome == "passed":
                out.append(f"    <testcase {attrs}/>")
                continue
            tag = "failure" if outcome == "failed" else "error"
            out.append(f"    <testcase {attrs}>")
            out.append(f"      <{tag} message={_attr(message)} type=\"{outcome}\">{_body(text)}"
                       f"</{tag}>")
            out.append("    </testcase>")
        out.append(f"    <system-out>{_body(chr(10).join(skipped))}</system-out>")
        out.append("    <system-err></system-err>")
        out.append("  </testsuite>")
    out.append("</testsuites>")
    _write_new(path, "\n".join(out) + "\n")
