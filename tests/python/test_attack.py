"""Hostile and careless callers of trelk.Unit: what they pass and how they end."""

import threading
import time

import pytest

import trelk
from conftest import GENEROUS_S, Sim, wait_until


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


def test_interpreter_exit_leaves_outputs_off(sim, python_child):
    unit_sim = sim(43)
    child = python_child("import trelk\nu = trelk.Unit(port=43)\nu.set('11111111')\n")
    assert child.wait(GENEROUS_S) == 0, child.stdout.read()
    assert unit_sim.wait_outputs(lambda got: got[-1:] == ["00000000"] and "11111111" in got), unit_sim.outputs()


def test_fork_child_exits(sim, python_child):
    unit_sim = sim(44)
    child = python_child("import os, trelk\nu = trelk.Unit(port=44)\nu.set('11111111')\n"
                         "pid = os.fork()\nif pid == 0:\n    del u\n    os._exit(0)\n"
                         "os.waitpid(pid, 0)\nprint('parent', u.state.name)\nu.close()\n")
    assert child.wait(GENEROUS_S) == 0, child.stdout.read()
