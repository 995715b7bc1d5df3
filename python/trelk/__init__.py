"""The digital I/O unit on a serial line, from Python.

A :class:`Unit` is the unit's link as trelk-check's window holds it: the
port opened exclusively (with the reasons a refusal has), reopened by itself
when the unit comes back, the line counted down after 1000 ms without a
valid line, and every input edge recorded with its microsecond time::

    import trelk

    with trelk.Unit(port=3) as unit:        # or device="/dev/ttyUSB0"
        sent = unit.set(1, True)             # output 1 on
        seen = unit.wait_for(inputs="1xxxxxxx", timeout=0.5)
        print(f"input 1 followed in {(seen - sent) * 1000:.1f} ms")
    # every output is off again here

Times are seconds on :func:`time.monotonic`'s clock. Failures raise
:class:`PortFailure`, :class:`LinkDown` or :class:`Timeout`, each with the
reason's keyword (``reason``) and text (``text``) as trelk-io prints them.
Ctrl-C ends any wait at once; every wait lets other Python threads run.
Linux only.
"""

from __future__ import annotations

import contextlib
import math
import signal
import threading
import time
from typing import Callable, Iterator, NamedTuple, Optional, Sequence, Union

from . import _trelk

__all__ = [
    "Bits", "Edge", "Event", "Identity", "LinkDown", "PairResult", "PortFailure", "SelftestResult",
    "State", "Timeout", "TrelkError", "Unit",
]

__version__ = _trelk.version

#: After this long without a valid line the line counts as down.
SILENCE_LIMIT = _trelk.SILENCE_LIMIT_MS / 1000


class TrelkError(Exception):
    """A failure of the unit's line.

    ``reason`` is the keyword (``"no-device"``, ``"in-use"``, ``"silent"``, ...),
    ``text`` the sentence trelk-io prints for it, ``port`` the unit's name and
    ``state`` the :class:`State` of the line when it was raised.
    """

    def __init__(self, message: str, *, reason: str = "", text: str = "", port: str = "",
                 state: Optional["State"] = None):
        super().__init__(message)
        self.reason = reason
        self.text = text
        self.port = port
        self.state = state


class PortFailure(TrelkError):
    """The port could not be opened (or failed): ``reason`` says why."""


class LinkDown(TrelkError):
    """The unit fell silent (``reason`` "silent") or its device went away."""


class Timeout(TrelkError):
    """A wait ended at its timeout; ``state`` is the line as it was then."""


class Bits(tuple):
    """Eight booleans, channel 1 first; ``text`` is the line as the unit sends it."""

    def __new__(cls, values: Union[str, Sequence[bool]]):
        if isinstance(values, str):
            if len(values) != 8 or set(values) - {"0", "1"}:
                raise ValueError(f"bits: eight of 0 and 1, not {values!r}")
            values = [c == "1" for c in values]
        values = tuple(bool(v) for v in values)
        if len(values) != 8:
            raise ValueError("bits: eight values")
        return super().__new__(cls, values)

    @property
    def text(self) -> str:
        """``"10100000"``: channel 1 first."""
        return "".join("1" if v else "0" for v in self)

    def channel(self, n: int) -> bool:
        """The level of channel ``n`` (1 to 8)."""
        if not 1 <= n <= 8:
            raise ValueError("channel: 1 to 8")
        return self[n - 1]

    def __str__(self) -> str:
        return self.text

    def __repr__(self) -> str:
        return f"Bits({self.text!r})"


class State(NamedTuple):
    """The line's state as the window shows it.

    ``name``: ``"normal"``, ``"down"`` (no valid line for the silence limit, or
    the device went) or ``"failed"`` (the port could not be opened);
    ``reason`` and ``text``: why, as trelk-io prints it ("" when normal);
    ``since``: when the line took this state (monotonic seconds, 0 unknown).
    """
    name: str
    reason: str
    text: str
    since: float


class Edge(NamedTuple):
    """An input edge: ``channel`` (1 to 8) changed to ``level``.

    ``mono_us``: microseconds on the monotonic clock (``time`` the same in
    seconds); ``wall_us``: microseconds since the epoch, UTC.
    """
    channel: int
    level: bool
    mono_us: int
    wall_us: int

    @property
    def time(self) -> float:
        return self.mono_us / 1e6


class Event(NamedTuple):
    """One event of the record: ``kind`` "edge", "output" or "line".

    Edge: ``channel`` and ``level``; output: ``bits`` sent and ``source``;
    line: ``state`` and ``reason``. ``bits`` of an edge is the input line it
    came from.
    """
    kind: str
    channel: int
    level: bool
    source: str
    state: str
    reason: str
    bits: str
    mono_us: int
    wall_us: int


class Identity(NamedTuple):
    """What the system knows of the unit's device (USB serial, vendor, product)."""
    port: str
    device: str
    kind: str
    vendor_id: str
    product_id: str
    serial: str
    manufacturer: str
    product: str


class PairResult(NamedTuple):
    """One loopback pair of a self-test.

    ``response_ms``: from the output line sent to the input line that
    matched, in ms (``None`` when it did not match in time).
    """
    output: int
    input: int
    passed: bool
    response_ms: Optional[float]
    expected: str
    seen: str
    off_seen: str
    note: str


class SelftestResult(NamedTuple):
    """A self-test: ``passed`` when every pair passed; ``pairs`` one result each
    (the first, output 0, is the all-off step)."""
    passed: bool
    pairs: list


# The window's models, as its selector lists them: (inputs, outputs) in use.
MODELS = {0: (8, 0), 1: (0, 8), 2: (4, 4)}
_MODEL_NAMES = {"inputs": 0, "outputs": 1, "mixed": 2}


@contextlib.contextmanager
def _interruptible():
    """On the main thread, points Python's signal wake-up at the module's pipe
    for the wait, so Ctrl-C ends it at once; elsewhere signals never come."""
    if threading.current_thread() is not threading.main_thread():
        yield False
        return
    try:
        old = signal.set_wakeup_fd(_trelk.signal_fd(), warn_on_full_buffer=False)
    except ValueError:  # not the main interpreter
        yield False
        return
    try:
        yield True
    finally:
        signal.set_wakeup_fd(old)


def _seconds(us: int) -> float:
    return us / 1e6


def _timeout(seconds: Optional[float], what: str = "timeout") -> float:
    """Seconds for the binding: None waits for ever (-1)."""
    if seconds is None:
        return -1.0
    value = float(seconds)
    if math.isnan(value) or value < 0:
        raise ValueError(f"{what}: seconds, 0 or more (None: no limit)")
    return value


def _pattern(inputs: Union[str, Sequence[bool]]) -> str:
    if isinstance(inputs, str):
        text = inputs.lower()
        if len(text) != 8 or set(text) - {"0", "1", "x"}:
            raise ValueError(f"inputs: eight of 0, 1 and x, not {inputs!r}")
        return text
    return Bits(inputs).text


class Unit:
    """One unit on its port, as the window's link holds it.

    ``Unit(port=3)`` opens COM3 (``/dev/ttyS2`` or the alias udev made),
    ``Unit(device="/dev/ttyUSB0")`` a path, ``Unit(device="rfc2217://host:4001")``
    a serial server on the network. ``model`` is the window's selector: 0 or
    "inputs" (8 inputs), 1 or "outputs" (8 outputs), 2 or "mixed" (4 of each);
    None takes all eight of each. ``wait`` is how long a port that cannot be
    opened may take (a unit about to be plugged in) before
    :class:`PortFailure`; then a valid line must come within the silence
    limit (:class:`LinkDown` otherwise).

    As a context manager (or by :meth:`close`) it leaves every output off
    and closes the port once that line has gone.
    """

    def __init__(self, port: Optional[int] = None, *, device: Optional[str] = None,
                 model: Union[int, str, None] = None, wait: Optional[float] = 0.0):
        if (port is None) == (device is None):
            raise ValueError("Unit: port= or device=, one of them")
        if port is not None and (isinstance(port, bool) or not isinstance(port, int) or port < 1):
            raise ValueError("port: a COM number, 1 or more")
        if device is not None and (not isinstance(device, str) or not device or "\0" in device):
            raise ValueError("device: a path or a network address")
        if isinstance(model, str):
            if model not in _MODEL_NAMES:
                raise ValueError("model: inputs, outputs or mixed")
            model = _MODEL_NAMES[model]
        if model is not None and model not in MODELS:
            raise ValueError("model: 0, 1 or 2")
        wait = _timeout(wait, "wait")
        self.model = model
        self._link = _trelk.Link(port or 0, device or "")
        try:
            with _interruptible() as signals:
                end = self._link.wait_open(wait, signals)
            if end == "failed":
                raise self._failure("cannot open")
            if end == "noline":
                raise LinkDown(f"{self.name}: no valid line from the unit within "
                               f"{_trelk.SILENCE_LIMIT_MS} ms", reason="silent",
                               text="no valid line from the unit", port=self.name,
                               state=self.state)
        except BaseException:
            self._link.close()
            raise

    # -- what it is
    @property
    def name(self) -> str:
        """"COM3", or the path or address given: the unit's name in reports."""
        return self._link.label

    @property
    def closed(self) -> bool:
        return self._link.closed

    @property
    def identity(self) -> Identity:
        """The unit's device as the system knows it: USB serial, vendor and
        product where it has them ("" elsewhere). Never opens the device."""
        return Identity(**self._link.identity())

    # -- the line now
    @property
    def state(self) -> State:
        """The line's state now, with the reason when not normal."""
        return self._state(self._link.now())

    @property
    def inputs(self) -> Bits:
        """The inputs of the last valid line, channel 1 first."""
        return Bits(self._link.now().inputs)

    @property
    def outputs(self) -> Bits:
        """The outputs as last sent, channel 1 first."""
        return Bits(self._link.now().outputs)

    def set(self, bits_or_channel: Union[str, Sequence[bool], int], level: Optional[bool] = None
            ) -> float:
        """Sets the outputs: ``set("10100000")``, ``set([True, False, ...])``,
        or one channel ``set(3, True)`` (the others as they are). Returns when
        the line was sent (monotonic seconds)."""
        self._check_open()
        if isinstance(bits_or_channel, int) and not isinstance(bits_or_channel, bool):
            if level is None:
                raise TypeError("set(channel, level): the level is missing")
            channel = bits_or_channel
            if not 1 <= channel <= 8:
                raise ValueError("channel: 1 to 8")
            bits = list(self.outputs)
            bits[channel - 1] = bool(level)
            line = Bits(bits)
        else:
            if level is not None:
                raise TypeError("set(bits): no level with a whole line")
            line = Bits(bits_or_channel)
        self._check_model(line)
        if not self._link.set_outputs(line.text):
            raise self._down_or_failed("the output line did not go")
        return _seconds(self._link.now().outputs_at.mono_us)

    # -- waits
    def wait_for(self, inputs: Union[str, Sequence[bool], Callable[[Bits], bool]], *,
                 timeout: Optional[float]) -> float:
        """Waits until the inputs match and returns the time of the line that
        made them match (monotonic seconds; a match already there returns at
        once with the time of its line).

        ``inputs``: a pattern such as ``"1x0xxxxx"`` (x: any), eight booleans,
        or a callable that takes :class:`Bits` and returns true. Raises
        :class:`Timeout` after ``timeout`` seconds, :class:`LinkDown` or
        :class:`PortFailure` when the line goes first. ``timeout=None`` waits
        for as long as it takes (Ctrl-C still ends it).
        """
        self._check_open()
        limit = _timeout(timeout)
        with _interruptible() as signals:
            if callable(inputs):
                judge = inputs
                end, line = self._link.wait_inputs_with(lambda text: bool(judge(Bits(text))),
                                                        limit, signals)
                what = getattr(inputs, "__name__", "the check")
            else:
                what = _pattern(inputs)
                end, line = self._link.wait_inputs(what, limit, signals)
        return self._ended(end, line, f"inputs {what}", timeout, line.inputs_at)

    def wait_state(self, state: str, *, timeout: Optional[float]) -> float:
        """Waits until the line is in ``state`` ("normal", "down" or "failed")
        and returns when it took it (monotonic seconds); ``timeout=None``: no
        limit."""
        self._check_open()
        limit = _timeout(timeout)
        with _interruptible() as signals:
            end, line = self._link.wait_state(state, limit, signals)
        return self._ended(end, line, f"state {state}", timeout, line.state_at)

    # -- the record
    def events(self, since: Optional[float] = None) -> Iterator[Event]:
        """Every event the record holds (the last 100,000), oldest first, from
        ``since`` (monotonic seconds) on; ends at the last one recorded."""
        since_us = -1 if since is None else int(since * 1e6)
        at = 0
        while True:
            at, _missed, batch = self._link.events(at)
            if not batch:
                return
            for e in batch:
                if e[7] >= since_us:
                    yield Event(*e)

    def edges(self, since: Optional[float] = None) -> Iterator[Edge]:
        """The input edges of the record from ``since`` (monotonic seconds) on,
        with microsecond times; ends at the last one recorded."""
        for e in self.events(since):
            if e.kind == "edge":
                yield Edge(e.channel, e.level, e.mono_us, e.wall_us)

    def record(self, format: str = "vcd", since: Optional[float] = None) -> str:
        """The record from ``since`` (monotonic seconds; default: all it holds)
        on as a file's text, as trelk-io record writes it: "vcd" (a value
        change dump for waveform viewers), "csv", "jsonl" or "text". The
        line, inputs and outputs as they were at ``since`` come first."""
        since_us = 0 if since is None else int(since * 1e6)
        return self._link.record(format, since_us)

    # -- timed outputs, as trelk-io's pulse, blink and pattern
    def pulse(self, channel: int, ms: int, *, base: Union[str, Sequence[bool], None] = None
              ) -> None:
        """Output ``channel`` on for ``ms``, the others as in ``base`` (default:
        as they are); every output off at the end, or when interrupted."""
        self._run(lambda b, s: self._link.pulse(channel, int(ms), b, s), base)

    def blink(self, channel: int, period_ms: int, count: int = 0, *,
              base: Union[str, Sequence[bool], None] = None) -> None:
        """Output ``channel`` on for half of ``period_ms``, off for the rest,
        ``count`` times (0: until Ctrl-C); every output off at the end."""
        self._run(lambda b, s: self._link.blink(channel, int(period_ms), int(count), b, s), base)

    def pattern(self, steps: str, *, base: Union[str, Sequence[bool], None] = None) -> None:
        """Runs the steps of a pattern file's text ("BITS MS" per line, x keeps
        an output as the step before left it); every output off at the end."""
        self._run(lambda b, s: self._link.pattern(steps, b, s), base)

    def selftest(self, pairs: Union[str, Sequence[tuple]], *, settle: float = 0.3
                 ) -> SelftestResult:
        """Each pair's output on alone: its input, and only its input, must
        follow within ``settle`` seconds, and go off with it. ``pairs``:
        ``[(1, 1), (2, 2)]`` or ``"1:1,2:2"`` (output:input). Returns each
        pair's result with its response time; every output off at the end."""
        self._check_open()
        if isinstance(pairs, str):
            try:
                pairs = [tuple(int(v) for v in p.split(":")) for p in pairs.split(",")]
            except ValueError:
                raise ValueError("pairs: output:input,... such as 1:1,2:2") from None
        pairs = [(int(o), int(i)) for o, i in pairs]
        with _interruptible() as signals:
            end, rows = self._link.selftest(pairs, int(round(settle * 1000)), signals)
        if end in ("failed", "noline"):
            raise self._down_or_failed("selftest stopped")
        if end == "busy":
            raise RuntimeError("another thread waits on this unit")
        results = [PairResult(r.output, r.input, r.passed,
                              None if r.response_us < 0 else r.response_us / 1000,
                              r.expected, r.seen, r.off_seen, r.note) for r in rows]
        return SelftestResult(all(r.passed for r in results), results)

    # -- the end
    def close(self) -> None:
        """Every output off, then the port closed once that line has gone."""
        self._link.close()

    def __enter__(self) -> Unit:
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        link = getattr(self, "_link", None)
        if link is not None:
            link.close()

    def __repr__(self) -> str:
        return f"<trelk.Unit {self.name} {self.state.name}>"

    # -- inside
    def _check_open(self) -> None:
        if self._link.closed:
            raise ValueError(f"{self.name}: the unit is closed")

    def _check_model(self, line: Bits) -> None:
        if self.model is None:
            return
        outputs = MODELS[self.model][1]
        if any(line[outputs:]):
            raise ValueError(f"model {self.model} has {outputs} outputs")

    def _state(self, line) -> State:
        since = _seconds(line.state_at.mono_us)
        silent = State("down", "silent", "no valid line from the unit within "
                       f"{_trelk.SILENCE_LIMIT_MS} ms", since)
        if not line.stated:
            # Opened, no valid line yet (normal, as the window shows it
            # until the silence limit); or the first attempt is under way.
            if line.opened:
                return State("normal", "", "", since)
            reason, text, _device = self._link.failure()
            return State("failed", reason, text, since)
        if line.state == "normal":
            return State("normal", "", "", since)
        if line.state == "down" and not line.cause:
            return silent
        _reason, text, _device = self._link.failure()
        return State(line.state, line.cause, text, since)

    def _failure(self, what: str) -> PortFailure:
        reason, text, _device = self._link.failure()
        return PortFailure(f"{self.name}: {text}", reason=reason, text=text, port=self.name,
                           state=self.state)

    def _down_or_failed(self, what: str) -> TrelkError:
        state = self.state
        kind = PortFailure if state.name == "failed" else LinkDown
        text = state.text or what
        return kind(f"{self.name}: {text}", reason=state.reason, text=text, port=self.name,
                    state=state)

    def _ended(self, end: str, line, what: str, timeout: float, at) -> float:
        if end == "met":
            return _seconds(at.mono_us)
        if end == "busy":
            raise RuntimeError(f"{self.name}: another thread waits on this unit")
        if end == "failed":
            raise self._down_or_failed(what)
        state = self._state(line)
        raise Timeout(f"{self.name}: no {what} within {float(timeout):g} s (inputs {line.inputs}, "
                      f"line {state.name})", reason="timeout", text=f"no {what}",
                      port=self.name, state=state)

    def _run(self, start, base) -> None:
        self._check_open()
        base_text = "" if base is None else Bits(base).text
        with _interruptible() as signals:
            end = start(base_text, signals)
        if end == "failed":
            raise self._down_or_failed("the pattern stopped")
        if end == "busy":
            raise RuntimeError(f"{self.name}: another thread waits on this unit")
