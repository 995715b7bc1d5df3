"""The pytest plugin, run by pytest's own pytester on a generated test file
against simulated units: parametrised ids, the JUnit report against the
format's schema (xmllint), the failure's attachments read back by sigrok-cli
and python's csv module, and the line's state in the failure text."""

import csv
import os
import signal
import subprocess
import sys
import xml.etree.ElementTree as ET

import pytest

from conftest import GENEROUS_S, dying_with_us, foreign_env, run_plugin

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
JUNIT_XSD = os.path.join(TOP, "tests", "cli", "support", "junit.xsd")
READ_RECORD = os.path.join(TOP, "tests", "cli", "support", "read_record.py")
LOOP = ("--loop", "1:1,2:2,3:3", "--period-ms", "20")

CHECKS = '''
import trelk

def test_loop(unit):
    unit.set(1, True)
    unit.wait_for("1xxxxxxx", timeout=5)

def test_input_3_follows(unit):
    unit.set(2, True)
    unit.wait_for("x1xxxxxx", timeout=5)
    assert unit.inputs.channel(3), "input 3 is off"

def test_every_unit(units):
    assert [u.name for u in units] == UNIT_NAMES
    for u in units:
        assert u.outputs.text == "00000000"  # the test before left them off

def test_without_a_unit():
    pass
'''


def test_units_ids_junit_and_attachments(pytester, sim):
    sims = [sim(21, *LOOP), sim(22, *LOOP), sim(23, *LOOP)]
    names = ["COM21", "COM22", sims[2].path]
    pytester.makepyfile(test_eol=CHECKS.replace("UNIT_NAMES", repr(names)))
    reports = pytester.mkdir("reports")
    junit = reports / "eol.xml"
    # A neighbour's link where an attachment goes.
    planted_target = pytester.path / "victim.txt"
    planted_target.write_text("not ours\n")
    (reports / "trelk-test_eol.py_test_input_3_follows_COM21_-COM21.csv").symlink_to(planted_target)
    result = run_plugin(pytester, "--trelk-port", "21,22", "--trelk-device", sims[2].path,
                        "--trelk-junit", str(junit), "-v")
    result.assert_outcomes(passed=5, failed=3)
    for name in ("COM21", "COM22", sims[2].path):
        result.stdout.fnmatch_lines([f"*test_loop?{name}? PASSED*",
                                     f"*test_input_3_follows?{name}? FAILED*"])
    # The failure text: the line's state and where the record went.
    result.stdout.fnmatch_lines(["*trelk: the unit*",
                                 "*COM21: line normal; inputs 01000000, outputs 01000000*",
                                 "*the record since the test began: *COM21.vcd"])

    # The JUnit report: valid against the format's schema, a suite per unit
    # with its port and identity, the failure's message and text.
    check = subprocess.run(["xmllint", "--noout", "--schema", JUNIT_XSD, str(junit)],
                           capture_output=True, text=True, env=foreign_env())
    assert check.returncode == 0, check.stderr
    root = ET.parse(junit).getroot()
    suites = {s.get("name"): s for s in root.findall("testsuite")}
    assert set(suites) == {"pytest COM21", "pytest COM22", f"pytest {sims[2].path}", "pytest no unit"}
    com21 = suites["pytest COM21"]
    props = {p.get("name"): p.get("value") for p in com21.find("properties")}
    assert props["port"] == "COM21" and props["device"] == sims[0].path and props["kind"] == "pty"
    assert (com21.get("tests"), com21.get("failures"), com21.get("errors")) == ("3", "1", "0")
    failure = com21.find("testcase[@name='test_input_3_follows[COM21]']/failure")
    assert failure.get("message") == "AssertionError: input 3 is off"
    assert "line normal" in failure.text

    # The attachments, beside the report: the dump read by sigrok-cli, the
    # CSV by python's csv module; both show input 2 going on in the test.
    vcd = reports / "trelk-test_eol.py_test_input_3_follows_COM21_-COM21.vcd"
    table = reports / "trelk-test_eol.py_test_input_3_follows_COM21_-COM21.csv"
    # The link planted at one name was replaced, not written through.
    assert planted_target.read_text() == "not ours\n"
    assert not table.is_symlink()
    assert vcd.exists() and table.exists(), sorted(os.listdir(reports))
    changes = subprocess.run([sys.executable, READ_RECORD, "vcd", str(vcd)], capture_output=True,
                             text=True, check=True, env=foreign_env()).stdout.split("\n")
    assert any(c.split()[:2] == ["in2", "1"] for c in changes if c), changes
    with open(table, newline="") as f:
        rows = list(csv.DictReader(f))
    assert any(r.get("event") == "edge" and r.get("channel") == "2" and r.get("level") == "1"
               for r in rows), rows[:5]
    # Passed tests attach nothing.
    assert not list(reports.glob("*test_loop*"))


def test_sigterm_ends_the_session_with_every_output_off(pytester, sim):
    unit_sim = sim(25, *LOOP)
    pytester.makepyfile(test_hold=(
        "def test_hold(unit):\n"
        "    unit.set('11110000')\n"
        "    unit.wait_for('xxxxxxx1', timeout=600)\n"))
    child = subprocess.Popen(dying_with_us([sys.executable, "-m", "pytest", "-p",
                                            "no:cacheprovider", "--trelk-port", "25"]), cwd=pytester.path,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        assert unit_sim.wait_outputs(lambda got: got[-1:] == ["11110000"])
        child.send_signal(signal.SIGTERM)
        out, _ = child.communicate(timeout=GENEROUS_S)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == pytest.ExitCode.INTERRUPTED, out
    assert "stopped by SIGTERM" in out
    assert unit_sim.wait_outputs(lambda got: got[-1] == "00000000")


def test_pytest_junitxml_carries_the_properties(pytester, sim):
    unit_sim = sim(24, *LOOP)
    pytester.makepyfile(test_one="def test_one(unit):\n    assert unit.name == 'COM24'\n")
    junit = pytester.path / "pytest.xml"
    result = run_plugin(pytester, "--trelk-port", "24", f"--junitxml={junit}",
                        "-o", "junit_family=xunit1")
    result.assert_outcomes(passed=1)
    case = ET.parse(junit).getroot().find(".//testcase")
    props = {p.get("name"): p.get("value") for p in case.find("properties")}
    assert props["trelk.port"] == "COM24" and props["trelk.device"] == unit_sim.path


def test_no_unit_skips_and_bad_options_are_refused(pytester):
    pytester.makepyfile(test_one="def test_one(unit):\n    pass\n")
    run_plugin(pytester).assert_outcomes(skipped=1)
    for args, words in ((("--trelk-port", "1,x"), "COM numbers"),
                        (("--trelk-port", "2147483648"), "COM numbers"),
                        (("--trelk-port", "3", "--trelk-wait", "nan"), "--trelk-wait"),
                        (("--trelk-port", "3", "--trelk-wait", "-1"), "--trelk-wait"),
                        (("--trelk-port", "3", "--trelk-port", "3"), "given twice"),
                        (("--trelk-port", "3", "--trelk-model", "7"), "--trelk-model")):
        result = run_plugin(pytester, *args)
        assert result.ret == pytest.ExitCode.USAGE_ERROR
        result.stderr.fnmatch_lines([f"*{words}*"])


def test_a_unit_that_fails_to_open_errors_its_tests(pytester):
    pytester.makepyfile(test_one="def test_one(unit):\n    pass\n")
    result = run_plugin(pytester, "--trelk-port", "59")
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*PortFailure: COM59:*"])
