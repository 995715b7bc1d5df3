"""trelk.Unit against simulated units: every call, every failure with its
reason, the outputs left off, Ctrl-C in a wait, two units from two threads."""

import os
import signal
import threading
import time

import pytest

import trelk
from conftest import GENEROUS_S, dying_with_us, wait_until

LOOP = ("--loop", "1:1,2:2,3:3,4:4", "--period-ms", "20")


def test_open_reads_the_line_and_names_the_unit(sim):
    unit_sim = sim(1, "--inputs", "10100001")
    with trelk.Unit(port=1) as unit:
        assert unit.name == "COM1"
        assert unit.inputs == trelk.Bits("10100001")
        assert unit.inputs.text == "10100001"
        assert unit.inputs.channel(1) and not unit.inputs.channel(2)
        assert list(unit.inputs) == [True, False, True, False, False, False, False, True]
        assert unit.outputs.text == "00000000"
        state = unit.state
        assert (state.name, state.reason, state.text) == ("normal", "", "")
        assert 0 < state.since <= time.monotonic()
        ident = unit.identity
        assert (ident.port, ident.device, ident.kind) == ("COM1", unit_sim.path, "pty")
        assert "COM1 normal" in repr(unit)
    # The open's all-off line, as the window's link sends it, then the end's.
    assert unit_sim.wait_outputs(lambda got: got[:1] == ["00000000"])


def test_device_path_and_model(sim):
    unit_sim = sim(2, *LOOP)
    with trelk.Unit(device=unit_sim.path, model="mixed") as unit:
        assert unit.name == unit_sim.path
        unit.set("11110000")
        with pytest.raises(ValueError, match="4 outputs"):
            unit.set(5, True)
    with trelk.Unit(device=unit_sim.path, model=0) as unit:
        with pytest.raises(ValueError, match="0 outputs"):
            unit.set(1, True)


@pytest.mark.parametrize("kwargs, message", [
    ({}, "port= or device="),
    ({"port": 0}, "COM number"),
    ({"port": True}, "COM number"),
    ({"port": 2**31}, "COM number"),
    ({"port": 10**30}, "COM number"),
    ({"port": 1, "device": "/dev/null"}, "one of them"),
    ({"device": ""}, "path or a network address"),
    ({"device": "a\0b"}, "path or a network address"),
    ({"port": 1, "model": 3}, "model"),
    ({"port": 1, "model": "both"}, "model"),
    ({"port": 1, "wait": -1}, "wait"),
    ({"port": 1, "wait": float("nan")}, "wait"),
])
def test_bad_arguments_open_nothing(kwargs, message):
    with pytest.raises(ValueError, match=message):
        trelk.Unit(**kwargs)


def test_set_forms_and_the_lines_the_unit_gets(sim):
    unit_sim = sim(3, *LOOP)
    with trelk.Unit(port=3) as unit:
        before = time.monotonic()
        sent = unit.set("10000000")
        assert before <= sent <= time.monotonic()
        unit.set([False, True, False, False, False, False, False, False])
        unit.set(3, True)
        assert unit.outputs.text == "01100000"
        for bad in ("1000000", "10000002", [True] * 7):
            with pytest.raises(ValueError):
                unit.set(bad)
        with pytest.raises(ValueError, match="channel"):
            unit.set(9, True)
        with pytest.raises(TypeError):
            unit.set(3)
    assert unit_sim.wait_outputs(
        lambda got: got == ["00000000", "10000000", "01000000", "01100000", "00000000"])


def test_outputs_off_after_an_exception_and_close_is_final(sim):
    unit_sim = sim(4, *LOOP)
    with pytest.raises(ZeroDivisionError):
        with trelk.Unit(port=4) as unit:
            unit.set("11110000")
            1 / 0
    assert unit_sim.wait_outputs(lambda got: got[-1:] == ["00000000"] and "11110000" in got)
    assert unit.closed
    unit.close()  # again: nothing
    for call in (lambda: unit.set(1, True), lambda: unit.wait_for("xxxxxxxx", timeout=1),
                 lambda: unit.pulse(1, 10), lambda: unit.selftest("1:1")):
        with pytest.raises(ValueError, match="closed"):
            call()


def test_wait_for_returns_the_matching_lines_time(sim):
    sim(5, *LOOP, "--loop-delay", "30")
    with trelk.Unit(port=5) as unit:
        start = time.monotonic()
        sent = unit.set(2, True)
        seen = unit.wait_for(inputs="x1xxxxxx", timeout=GENEROUS_S)
        assert sent < seen <= time.monotonic()
        # The loopback's 30 ms are in the line's time, not in our wake-up's.
        assert seen - sent >= 0.03
        edges = list(unit.edges(since=start))
        assert [(e.channel, e.level) for e in edges] == [(2, True)]
        assert edges[0].time == seen and edges[0].mono_us == int(round(seen * 1e6))
        assert abs(edges[0].wall_us / 1e6 - time.time()) < 60
        # Matching already: at once, with the time of the line that made it.
        assert unit.wait_for("x1xxxxxx", timeout=0) == seen
        assert unit.wait_for([False, True] + [False] * 6, timeout=0) == seen
        # A callable sees each line's inputs as Bits.
        unit.set(1, True)
        seen_by_callable = []

        def both_on(bits):
            seen_by_callable.append(bits)
            return bits.channel(1) and bits.channel(2)

        at = unit.wait_for(both_on, timeout=GENEROUS_S)
        assert isinstance(seen_by_callable[-1], trelk.Bits)
        assert seen_by_callable[-1].text == "11000000"
        assert [e.time for e in unit.edges(since=at)] == [at]
        kinds = {(e.kind, e.source) for e in unit.events(since=start)}
        assert ("output", "command") in kinds and ("edge", "open") in kinds


def test_wait_for_errors(sim):
    sim(6, *LOOP)
    with trelk.Unit(port=6) as unit:
        with pytest.raises(trelk.Timeout) as caught:
            unit.wait_for("xxxxxxx1", timeout=0.2)
        assert caught.value.reason == "timeout"
        assert caught.value.state.name == "normal"
        assert "inputs 00000000" in str(caught.value) and caught.value.port == "COM6"

        def broken(bits):
            raise KeyError("from the check")

        with pytest.raises(KeyError, match="from the check"):
            unit.wait_for(broken, timeout=GENEROUS_S)
        for bad in ("1x", "1x0x0x0y", ""):
            with pytest.raises(ValueError):
                unit.wait_for(bad, timeout=1)
        with pytest.raises(ValueError, match="normal, down or failed"):
            unit.wait_state("up", timeout=1)
        # A timeout is seconds or None (no limit): never a negative or NaN
        # that would wait for ever unasked.
        for bad in (-1, float("nan")):
            with pytest.raises(ValueError, match="timeout"):
                unit.wait_for("xxxxxxxx", timeout=bad)
            with pytest.raises(ValueError, match="timeout"):
                unit.wait_state("normal", timeout=bad)
        unit.set(1, True)
        assert unit.wait_for("1xxxxxxx", timeout=None) <= time.monotonic()


def test_silence_and_return(sim):
    unit_sim = sim(7, *LOOP)
    with trelk.Unit(port=7) as unit:
        unit_sim.send("mode silent")
        with pytest.raises(trelk.LinkDown) as caught:
            unit.wait_for("1xxxxxxx", timeout=GENEROUS_S)
        assert caught.value.reason == "silent"
        assert caught.value.state.name == "down"
        assert "no valid line" in caught.value.text
        down = unit.wait_state("down", timeout=0)
        assert unit.state == trelk.State("down", "silent", caught.value.text, down)
        unit.set(1, True)  # the port is open: the line goes
        with pytest.raises(trelk.LinkDown):
            unit.wait_for("1xxxxxxx", timeout=GENEROUS_S)
        unit_sim.send("mode normal")
        back = unit.wait_state("normal", timeout=GENEROUS_S)
        assert back > down
        assert unit.wait_for("1xxxxxxx", timeout=GENEROUS_S) >= back


def test_unplugged_mid_wait_tells_the_reason_and_comes_back(sim):
    unit_sim = sim(8, *LOOP)
    with trelk.Unit(port=8) as unit:
        unit_sim.send("hangup")
        with pytest.raises(trelk.LinkDown) as caught:
            unit.wait_for("1xxxxxxx", timeout=GENEROUS_S)
        assert caught.value.reason not in ("", "silent")
        assert caught.value.text
        unit_sim.send("replug")
        unit.wait_state("normal", timeout=GENEROUS_S)
        unit.set(1, True)
        unit.wait_for("1xxxxxxx", timeout=GENEROUS_S)


def test_port_failures_carry_their_reason(sim, devices):
    with pytest.raises(trelk.PortFailure) as caught:
        trelk.Unit(port=60)
    failure = caught.value
    assert failure.reason == "no-device"
    assert os.path.join(devices, "ttyS59") in failure.text
    assert str(failure) == f"COM60: {failure.text}"
    assert failure.state.name == "failed"
    # Held by another unit: in use, with the holder's name.
    sim(9, *LOOP)
    with trelk.Unit(port=9):
        with pytest.raises(trelk.PortFailure) as caught:
            trelk.Unit(port=9)
        assert caught.value.reason == "in-use"
    # Not a serial port.
    plain = os.path.join(devices, "plain-file")
    with open(plain, "w") as f:
        f.write("x")
    with pytest.raises(trelk.PortFailure) as caught:
        trelk.Unit(device=plain)
    assert caught.value.reason == "not-a-terminal"
    # Nothing listens at a network address.
    with pytest.raises(trelk.PortFailure) as caught:
        trelk.Unit(device="tcp://127.0.0.1:1")
    assert caught.value.reason == "refused"


def test_wait_takes_a_unit_plugged_in_meanwhile(sim):
    unit_sim = sim(10, *LOOP)
    unit_sim.send("unplug")
    assert wait_until(lambda: not os.path.lexists(unit_sim.path))
    with pytest.raises(trelk.PortFailure):
        trelk.Unit(port=10)
    opened = []
    opener = threading.Thread(target=lambda: opened.append(trelk.Unit(port=10, wait=GENEROUS_S)))
    opener.start()
    unit_sim.send("plug")
    opener.join()
    assert opened and opened[0].state.name == "normal"
    opened[0].close()


def test_a_silent_unit_fails_the_open(sim):
    sim(11, "--mode", "silent")
    with pytest.raises(trelk.LinkDown) as caught:
        trelk.Unit(port=11)
    assert caught.value.reason == "silent"


def test_pulse_blink_pattern(sim):
    unit_sim = sim(12, *LOOP)
    with trelk.Unit(port=12) as unit:
        start = time.monotonic()
        unit.pulse(1, 60)
        unit.wait_for("0xxxxxxx", timeout=GENEROUS_S)  # the loop's off edge is in
        edges = [e for e in unit.edges(since=start) if e.channel == 1]
        assert [e.level for e in edges] == [True, False]
        assert edges[1].time - edges[0].time >= 0.04  # the pulse, seen through the loop
        unit.set("00010000")
        unit.pulse(2, 20, base="00000001")
        unit.blink(3, 40, 2)
        unit.pattern("# steps\n1100xxxx 30\nxx11xxxx 30\n")
        with pytest.raises(ValueError, match="line 1"):
            unit.pattern("12 30\n")
        for bad in (lambda: unit.pulse(0, 10), lambda: unit.pulse(1, 0),
                    lambda: unit.blink(1, 1), lambda: unit.blink(1, 10, -1)):
            with pytest.raises(ValueError):
                bad()
    expected = [
        "10000000", "00000000",              # pulse, then all off
        "00010000",                          # set
        "01000001", "00000001", "00000000",  # pulse from its base, then all off
        "00100000", "00000000", "00100000", "00000000",  # blink twice
        "11000000", "11110000", "00000000",  # the pattern, then all off
        "00000000",                          # the close
    ]
    assert unit_sim.wait_outputs(lambda got: len(got) >= 1 + len(expected))
    assert unit_sim.outputs()[1:] == expected


def test_selftest_passes_and_names_what_differs(sim):
    sim(13, *LOOP, "--loop-delay", "10")
    with trelk.Unit(port=13) as unit:
        result = unit.selftest([(1, 1), (2, 2)], settle=1.0)
        assert result.passed
        assert [(p.output, p.input) for p in result.pairs] == [(0, 0), (1, 1), (2, 2)]
        for pair in result.pairs[1:]:
            assert pair.passed and pair.response_ms >= 10 and pair.note == ""
        with pytest.raises(ValueError):
            unit.selftest("1:1,1:2")
        with pytest.raises(ValueError):
            unit.selftest("1-1")
    sim(14, *LOOP, "--cross", "3,4")
    with trelk.Unit(port=14) as unit:
        result = unit.selftest("3:3,4:4", settle=0.2)
        assert not result.passed
        assert result.pairs[1].response_ms is None
        assert "input 3 stayed off" in result.pairs[1].note
        assert "input 4 on" in result.pairs[1].note


def test_ctrl_c_ends_a_wait_and_leaves_the_outputs_off(sim, python_child):
    unit_sim = sim(15, *LOOP)
    child = python_child(
        "import trelk, sys\n"
        "unit = trelk.Unit(port=15)\n"
        "with unit:\n"
        "    unit.set('10000000')\n"
        "    first = []\n"
        "    def judge(bits):\n"
        "        if not first:\n"
        "            first.append(1); print('waiting', flush=True)\n"
        "        return False\n"
        "    try:\n"
        "        unit.wait_for(judge, timeout=600)\n"
        "    except KeyboardInterrupt:\n"
        "        print('interrupted', flush=True)\n"
        "    try:\n"
        "        unit.blink(5, 100)\n"  # until stopped
        "    except KeyboardInterrupt:\n"
        "        print('blink interrupted', flush=True)\n")
    assert child.stdout.readline() == "waiting\n"
    child.send_signal(signal.SIGINT)
    assert child.stdout.readline() == "interrupted\n"
    assert unit_sim.wait_outputs(lambda got: "10001000" in got)  # the blink has begun
    child.send_signal(signal.SIGINT)
    assert child.stdout.readline() == "blink interrupted\n"
    assert child.wait(timeout=GENEROUS_S) == 0
    assert unit_sim.wait_outputs(lambda got: got[-1] == "00000000")


def test_two_units_from_two_threads_and_the_gil_released(sim):
    sim(16, *LOOP)
    sim(17, *LOOP)
    errors = []
    with trelk.Unit(port=16) as slow, trelk.Unit(port=17) as busy:
        # One thread waits on the first unit for as long as it takes...
        waited = []
        waiting = threading.Event()

        def third_on(bits):
            waiting.set()
            return bits.channel(3)

        def wait_first():
            try:
                waited.append(slow.wait_for(third_on, timeout=60))
            except Exception as error:  # noqa: BLE001 - told below
                errors.append(error)

        waiter = threading.Thread(target=wait_first)
        waiter.start()
        assert waiting.wait(GENEROUS_S)
        # ... while another thread drives the second: it runs only if the
        # first one's wait let go of the interpreter.
        def drive_second():
            try:
                for k in range(10):
                    channel = 1 + k % 4
                    busy.set(channel, True)
                    busy.wait_for("".join("1" if c == channel else "x" for c in range(1, 9)),
                                  timeout=GENEROUS_S)
                    busy.set(channel, False)
            except Exception as error:  # noqa: BLE001
                errors.append(error)

        driver = threading.Thread(target=drive_second)
        driver.start()
        driver.join(timeout=60)
        assert not driver.is_alive() and not errors
        assert waiter.is_alive() and not waited
        # A second wait on the unit another thread waits on is refused.
        with pytest.raises(RuntimeError, match="another thread"):
            slow.wait_for("xxxxxxx1", timeout=1)
        slow.set(3, True)
        waiter.join(timeout=GENEROUS_S)
        assert waited and not errors


def test_a_unit_behind_a_serial_server_on_the_network(sim, tmp_path):
    import subprocess
    from conftest import foreign_env, free_tcp_port
    import socket
    unit_sim = sim(18, *LOOP)
    port = free_tcp_port()
    config = tmp_path / "ser2net.yaml"
    config.write_text("connection: &unit\n"
                      f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{port}\n"
                      f"  connector: serialdev,{os.path.realpath(unit_sim.path)},9600n81,local\n"
                      "  options:\n    kickolduser: false\n    chardelay: false\n")
    server = subprocess.Popen(dying_with_us(["/usr/sbin/ser2net", "-n", "-d", "-c", str(config),
                                             "-P", str(tmp_path / "pid")]), env=foreign_env(),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def listening():
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return True
            except OSError:
                return False
        assert wait_until(listening)
        address = f"rfc2217://127.0.0.1:{port}"
        with trelk.Unit(device=address) as unit:
            assert unit.name == address
            sent = unit.set(4, True)
            assert unit.wait_for("xxx1xxxx", timeout=GENEROUS_S) > sent
        assert unit_sim.wait_outputs(lambda got: got[-2:] == ["00010000", "00000000"])
    finally:
        server.terminate()
        server.wait(timeout=GENEROUS_S)
