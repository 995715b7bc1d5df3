"""--trelk-broker: each test's outcome retained under its unit's topic on a
private mosquitto, read back by paho."""

import json

from test_plugin import LOOP, run_plugin

CHECKS = '''
def test_loop(unit):
    unit.set(1, True)
    unit.wait_for("1xxxxxxx", timeout=5)
    assert unit.name != "COM32"
'''


def test_each_units_last_result_is_retained(pytester, sim, broker):
    sim(31, *LOOP)
    sim(32, *LOOP)
    pytester.makepyfile(test_eol=CHECKS)
    result = run_plugin(pytester, "--trelk-port", "31,32", "--trelk-broker", broker.url,
                        "--trelk-bench", "bench/1+#")
    result.assert_outcomes(passed=1, failed=1)
    got = broker.retained("trelk/+/+/test", 2)
    by_topic = {topic: fields for topic, retained, fields in got if retained}
    # The bench's name is one topic level whatever it holds.
    assert set(by_topic) == {"trelk/bench%2F1%2B%23/COM31/test", "trelk/bench%2F1%2B%23/COM32/test"}
    passed = by_topic["trelk/bench%2F1%2B%23/COM31/test"]
    failed = by_topic["trelk/bench%2F1%2B%23/COM32/test"]
    assert passed["test"] == "test_eol.py::test_loop[COM31]" and passed["outcome"] == "passed"
    assert failed["test"] == "test_eol.py::test_loop[COM32]" and failed["outcome"] == "failed"
    assert passed["time"].endswith("Z") and float(passed["duration"]) >= 0
    unit = json.loads(passed["unit"])
    assert unit["port"] == "COM31" and unit["kind"] == "pty"


def test_line_options_refused_as_serve_refuses_them(pytester, tmp_path):
    pytester.makepyfile(test_one="def test_one():\n    pass\n")
    login = tmp_path / "login"
    login.write_text("user\nsecret\n")
    login.chmod(0o600)
    for args, words in (
            (("--trelk-broker", "http://x"), "--trelk-broker: *"),
            (("--trelk-broker", "mqtt://127.0.0.1:1", "--trelk-ca", str(login)), "mqtts"),
            (("--trelk-broker", "mqtt://example.com:1883", "--trelk-credentials", str(login)),
             "in the clear")):
        result = run_plugin(pytester, *args)
        assert result.ret == 4, result.stderr.str()  # usage error
        result.stderr.fnmatch_lines([f"*{words}*"])


def test_a_broker_away_costs_the_session_a_bounded_wait(pytester, sim):
    from conftest import free_tcp_port
    sim(33, *LOOP)
    pytester.makepyfile(test_eol=CHECKS)
    result = run_plugin(pytester, "--trelk-port", "33",
                        "--trelk-broker", f"mqtt://127.0.0.1:{free_tcp_port()}")
    result.assert_outcomes(passed=1)
    result.stdout.fnmatch_lines(["*trelk: the broker did not take every result within 5 s*"])
