"""Hostile and careless callers of trelk.Unit: what they pass and how they end."""

import subprocess
import sys
import threading
import time

import pytest

import trelk
from conftest import GENEROUS_S, run_plugin


@pytest.mark.parametrize("bits", [list("11111111"), b"11111111", ["0"] * 8, [2] * 8, [None] * 8])
def test_bits_take_no_characters_for_booleans(bits):
    with pytest.raises((TypeError, ValueError)):
        trelk.Bits(bits)


@pytest.mark.parametrize("kind", ["wait_for", "blink", "selftest"])
def test_close_on_another_thread_ends_its_wait_at_once(sim, kind):
    # The waiting thread tells when it is in its wait: a check that was
    # called, or output 1's line at the unit (the selftest's settle time is
    # far beyond the bound, on a unit whose inputs never follow).
    unit_sim = sim(42)
    unit = trelk.Unit(port=42)
    waiting = threading.Event()
    ended = []

    def judge(bits):
        waiting.set()
        return False
    calls = {
        "wait_for": lambda: unit.wait_for(judge, timeout=None),
        "blink": lambda: unit.blink(1, 100, 0),
        "selftest": lambda: unit.selftest("1:1", settle=3600),
    }

    def waiter():
        try:
            calls[kind]()
        except BaseException as error:
            ended.append(error)
    t = threading.Thread(target=waiter)
    t.start()
    if kind == "wait_for":
        assert waiting.wait(GENEROUS_S)
    else:
        assert unit_sim.wait_outputs(lambda got: "10000000" in got), unit_sim.outputs()
    unit.close()
    t.join(GENEROUS_S)
    assert not t.is_alive(), "the wait goes on after close"
    assert len(ended) == 1 and isinstance(ended[0], ValueError), ended
    assert "closed" in str(ended[0])
    assert unit_sim.wait_outputs(lambda got: got[-1:] == ["00000000"]), unit_sim.outputs()


def test_attachments_of_ids_alike_once_made_safe_stay_apart(pytester, sim):
    # Ids that differ only in what a file name cannot hold, or beyond the
    # length a name is cut to: each failed run keeps its own record.
    sim(45)
    long = "x" * 200
    pytester.makepyfile(test_ids=(
        "import pytest\n"
        f"@pytest.mark.parametrize('step', ['a b', 'a/b', 'a\\nb', '{long}1', '{long}2'])\n"
        "def test_step(unit, step):\n"
        "    assert False, step\n"))
    result = run_plugin(pytester, "--trelk-port", "45")
    result.assert_outcomes(failed=5)
    written = sorted(p.name for p in pytester.path.glob("trelk-*.vcd"))
    assert len(written) == 5, written
    assert all(len(name) <= 200 for name in written), written
    for name in written:
        result.stdout.fnmatch_lines([f"*the record since the test began: *{name}"])


@pytest.mark.parametrize("kind", ["directory", "missing folder"])
def test_a_junit_path_that_cannot_be_written_still_leaves_the_outputs_off(pytester, sim, kind):
    unit_sim = sim(46)
    pytester.makepyfile(test_on="def test_on(unit):\n    unit.set('11000000')\n"
                                "    unit.set = lambda *a: None  # a careless test\n")
    target = pytester.path / "report.xml"
    if kind == "directory":
        target.mkdir()
    else:
        target = pytester.path / "nowhere" / "report.xml"
    result = run_plugin(pytester, "--trelk-port", "46", "--trelk-junit", str(target))
    assert unit_sim.wait_outputs(lambda got: "11000000" in got and got[-1] == "00000000"), \
        unit_sim.outputs()
    result.stdout.fnmatch_lines([f"*trelk: the JUnit report could not be written to {target}*"])
    assert result.ret != 0


LOOP = ("--loop", "1:1,2:2", "--period-ms", "20")
PASSING = "def test_loop(unit):\n    unit.set(1, True)\n    unit.wait_for('1xxxxxxx', timeout=5)\n"


def test_a_broker_that_takes_the_connection_and_never_answers(pytester, sim):
    import socket
    sim(47, *LOOP)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    held = []
    taker = threading.Thread(target=lambda: held.append(listener.accept()), daemon=True)
    taker.start()
    pytester.makepyfile(test_eol=PASSING)
    began = time.monotonic()
    result = run_plugin(pytester, "--trelk-port", "47", "--trelk-broker",
                        f"mqtt://127.0.0.1:{listener.getsockname()[1]}")
    took = time.monotonic() - began
    listener.close()
    result.assert_outcomes(passed=1)
    result.stdout.fnmatch_lines(["*trelk: the broker did not take every result within 5 s*"])
    assert took < 5 + GENEROUS_S, took


def test_a_broker_that_refuses_the_login(pytester, sim, tmp_path):
    from conftest import Broker
    sim(48, *LOOP)
    refusing = Broker(str(tmp_path), extra="allow_anonymous false\n")
    try:
        pytester.makepyfile(test_eol=PASSING)
        result = run_plugin(pytester, "--trelk-port", "48", "--trelk-broker", refusing.url)
    finally:
        refusing.stop()
    result.assert_outcomes(passed=1)
    result.stdout.fnmatch_lines(["*trelk: the broker did not take every result within 5 s*"])


def test_careless_arguments_are_refused_not_taken_for_something_else(sim):
    unit_sim = sim(49, *LOOP)
    with trelk.Unit(port=49) as unit:
        for level in ("no", "off", "0", None, 2, 0.5):
            with pytest.raises(TypeError):
                unit.set(1, level)
        assert unit.outputs.text == "00000000"
        # A since in the far past or future: all the record holds, or none.
        assert unit.wait_for("00xxxxxx", timeout=GENEROUS_S)
        assert list(unit.edges(since=float("inf"))) == []
        assert len(list(unit.events(since=float("-inf")))) == len(list(unit.events()))
        assert unit.record("csv", since=float("-inf")) and unit.record("csv", since=1e30)
        with pytest.raises(ValueError):
            list(unit.edges(since=float("nan")))
    assert "10000000" not in unit_sim.outputs()


@pytest.mark.parametrize("model, call", [
    (2, lambda u: u.pulse(5, 10)),
    ("mixed", lambda u: u.blink(8, 10, 1)),
    (0, lambda u: u.pulse(1, 10)),
    (2, lambda u: u.pattern("10000000 10\n00001000 10\n")),
    (2, lambda u: u.pulse(1, 10, base="00000001")),
    (1 + 1, lambda u: u.selftest("5:1")),
], ids=["pulse", "blink", "pulse-no-outputs", "pattern", "base", "selftest"])
def test_timed_outputs_keep_to_the_models_outputs(sim, model, call):
    unit_sim = sim(50, *LOOP)
    with trelk.Unit(port=50, model=model) as unit:
        with pytest.raises(ValueError, match="outputs"):
            call(unit)
    assert unit_sim.wait_outputs(lambda got: len(got) >= 2), unit_sim.outputs()
    assert set(unit_sim.outputs()) == {"00000000"}, unit_sim.outputs()


@pytest.mark.parametrize("model", [True, 2.0, "2"])
def test_a_model_is_an_int_or_its_name(model):
    with pytest.raises(ValueError, match="model"):
        trelk.Unit(port=1, model=model)


@pytest.mark.parametrize("call", ["u.wait_for('xxxxxxx1', timeout=None)", "u.blink(1, 20)"],
                         ids=["wait_for", "blink"])
def test_the_interpreters_end_leaves_the_outputs_off_while_a_thread_holds_the_unit(sim, call):
    # A daemon thread still in a wait keeps the Unit from being collected.
    unit_sim = sim(55, *LOOP)
    child = subprocess.run([sys.executable, "-c",
                            "import threading, trelk\n"
                            "u = trelk.Unit(port=55)\n"
                            "u.set('10000000')\n"
                            f"threading.Thread(target=lambda: {call}, daemon=True).start()\n"],
                           capture_output=True, text=True, timeout=GENEROUS_S)
    assert child.returncode == 0, child.stderr
    assert unit_sim.wait_outputs(lambda got: "10000000" in got and got[-1] == "00000000"), \
        unit_sim.outputs()


def test_the_record_iterator_ends_at_what_was_recorded_when_it_began(sim):
    # A unit busier than the loop over its record must not keep it going.
    sim(56, *LOOP)
    with trelk.Unit(port=56) as unit:
        unit.wait_for("00xxxxxx", timeout=GENEROUS_S)
        every = unit.events()
        next(every)
        unit.set("10000000")
        assert unit.wait_for("10xxxxxx", timeout=GENEROUS_S)
        rest = list(every)
        assert rest and not any(e.kind == "output" and e.bits == "10000000" for e in rest), rest
        assert any(e.kind == "output" and e.bits == "10000000" for e in unit.events())
