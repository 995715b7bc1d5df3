"""The line page in a real browser (chromium, headless), served by a real
mosquitto's websockets listener, fed by messages a bench publishes.
   page_test.py PAGE_DIR [unittest arguments]
TRELK_LINE_SHOT names where the picture of the page goes (doc/line-page.png
for the manual; scripts/line-shot.sh); by default beside the test's build."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from urllib.parse import quote, unquote

from selenium.webdriver.common.by import By

from linepage import (BOUND_S, WS_LOOPBACK, Broker, Client, Page, Serve, SimUnit, browser,
                      css_hex, listening_sockets, on_loopback, wait_until)

PAGE_DIR = None

# The window's looks, as its users know them.
SKY_BLUE, BLUE, YELLOW, RED = "#A6CAF0", "#0000FF", "#FFFF00", "#FF0000"
LIME, GREEN, FUCHSIA, GREY = "#00FF00", "#008000", "#FF00FF", "#808080"
NORMAL, DOWN, PORT_FAILURE = "正常", "接続断", "ポートオープン異常"
HINT_DOWN = "■ユニットとの接続を確認して下さい。"
HINT_PORT = "■ユニットが割り当てられているポート番号を確認して下さい。"
MODEL_NAMES = ["Trelk-IN8 / Trelk-IN8R", "Trelk-OUT8 / Trelk-OUT8R", "Trelk-IO44 / Trelk-IO44R"]


def now_us():
    return int(time.time() * 1_000_000)


def state(caption, model=2, text="", keyword="", set_allowed=False, since_us=None):
    return {
        "state": caption,
        "keyword": keyword,
        "text": text,
        "model": model,
        "since": "",
        "since_us": since_us or now_us(),
        "set_allowed": set_allowed,
    }


class Bench:
    """One bench's topics, published by hand as serve publishes them."""

    def __init__(self, client, level, allow_set=False):
        self.c = client
        self.level = level
        self.allow_set = allow_set
        self.units = []
        self.c.publish(f"trelk/{level}/status", "online")
        self.info()

    def info(self):
        # Units by their names, not escaped, as serve names them.
        names = [unquote(p) for p in self.units]
        self.c.publish(f"trelk/{self.level}/info", {"allow_set": self.allow_set, "since": "",
                                                     "units": names, "version": "1.03"})

    def unit(self, port, caption, model=2, inputs=None, outputs=None, **kw):
        if port not in self.units:
            self.units.append(port)
            self.info()
        root = f"trelk/{self.level}/{port}"
        self.c.publish(root + "/state", state(caption, model, **kw))
        if inputs is not None:
            self.inputs(port, inputs)
        if outputs is not None:
            self.c.publish(root + "/outputs", {"bits": outputs, "by": "open", "time": "",
                                               "time_us": now_us()})

    def inputs(self, port, bits, time_us=None):
        self.c.publish(f"trelk/{self.level}/{port}/inputs",
                       {"bits": bits, "time": "", "time_us": time_us or now_us()})


def expected_lamps(caption, model, inputs, outputs):
    """What the window shows: lamps in the model's use lit or not while the
    line is normal, grey otherwise."""
    in_use = [(8, 0), (0, 8), (4, 4)][model]
    up = caption == NORMAL
    ins = [(LIME if inputs[ch] == "1" else GREEN) if up and ch < in_use[0] else GREY
           for ch in range(8)]
    outs = [(FUCHSIA if outputs[ch] == "1" else SKY_BLUE) if up and ch < in_use[1] else GREY
            for ch in range(8)]
    return ins, outs


class BrowserTest(unittest.TestCase):
    """One browser for the tests of a class: it is slow to start."""

    @classmethod
    def setUpClass(cls):
        cls.driver = browser()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()


class LinePageTest(BrowserTest):
    def setUp(self):
        self.broker = Broker(PAGE_DIR).start()
        self.addCleanup(self.broker.stop)
        self.client = Client(self.broker, "test-bench")
        self.addCleanup(self.client.stop)
        self.page = Page(self.driver)
        self.page.errors()  # what earlier tests' pages left
        self.page.open(self.broker.url())

    def unit_shown(self, bench, port):
        return self.page.wait(f"unit {bench}/{port}", lambda: self.page.unit(bench, port))

    def panel(self, unit):
        p = unit.find_element(By.CSS_SELECTOR, ".panel")
        return (p.text, css_hex(p.value_of_css_property("background-color")),
                css_hex(p.value_of_css_property("color")))

    def test_units_show_the_windows_panel_and_lamps_for_every_state_and_model(self):
        bench = Bench(self.client, "bench-1")
        cases = [
            # port level, shown as, state, model, inputs, outputs, panel, hint
            ("COM1", "COM1", NORMAL, 2, "10100000", "01000000", (SKY_BLUE, BLUE), ""),
            ("COM2", "COM2", NORMAL, 0, "11110001", "00000000", (SKY_BLUE, BLUE), ""),
            ("COM3", "COM3", NORMAL, 1, "11111111", "10000001", (SKY_BLUE, BLUE), ""),
            ("%2Fdev%2FttyUSB0", "/dev/ttyUSB0", DOWN, 0, "11111111", "11111111",
             (YELLOW, RED), HINT_DOWN),
            ("rfc2217%3A%2F%2Fh%3A3001", "rfc2217://h:3001", PORT_FAILURE, 1, "11111111",
             "11111111", (YELLOW, RED), HINT_PORT),
        ]
        for level, _, caption, model, ins, outs, _, _ in cases:
            text = "" if caption == NORMAL else "ユニットから応答がありません"
            bench.unit(level, caption, model, ins, outs, text=text)
        for level, name, caption, model, ins, outs, colours, hint in cases:
            with self.subTest(port=name):
                unit = self.unit_shown("bench-1", level)
                want_in, want_out = expected_lamps(caption, model, ins, outs)
                self.page.wait(name + "'s lamps",
                               lambda: self.page.lamp_colours(unit, "input") == want_in
                               and self.page.lamp_colours(unit, "output") == want_out)
                self.assertEqual(self.panel(unit), (caption,) + colours)
                self.assertEqual(unit.find_element(By.CSS_SELECTOR, ".hint").text, hint)
                self.assertEqual(unit.find_element(By.CSS_SELECTOR, ".port-name").text, name)
                self.assertEqual(unit.find_element(By.CSS_SELECTOR, ".model-name").text,
                                 MODEL_NAMES[model])
                reason = unit.find_element(By.CSS_SELECTOR, ".reason").text
                self.assertEqual(reason, "" if caption == NORMAL else "ユニットから応答がありません")
        counts = self.driver.find_element(By.ID, "counts").text
        self.assertEqual(counts, "ベンチ 1（オフライン 0）　ユニット 5（正常以外 2）")
        self.assertEqual(self.page.errors(), [])

    def test_lamps_and_time_since_the_last_edge_follow_the_bench(self):
        bench = Bench(self.client, "b")
        bench.unit("COM1", NORMAL, 0, "00000000", "00000000")
        unit = self.unit_shown("b", "COM1")
        for bits in ("01101001", "10010110", "00000000", "11111111"):
            bench.inputs("COM1", bits)
            want, _ = expected_lamps(NORMAL, 0, bits, "00000000")
            self.page.wait("inputs " + bits,
                           lambda: self.page.lamp_colours(unit, "input") == want)
        # An edge two minutes old: the page counts from the bench's time.
        self.client.publish("trelk/b/COM1/edge", {"channel": 3, "level": 1, "seq": 1, "time": "",
                                                 "time_us": now_us() + 1}, retain=False)
        change = unit.find_element(By.CSS_SELECTOR, ".change")
        self.page.wait("a fresh change", lambda: change.text.startswith("最終変化 ")
                       and change.text.endswith(" 秒前") and float(change.text.split()[1]) < 60)
        # Bits from a line older than the edge: the edge stays the last change.
        bench.inputs("COM1", "00001111", time_us=now_us() - 125_000_000)
        want, _ = expected_lamps(NORMAL, 0, "00001111", "00000000")
        self.page.wait("the older bits", lambda: self.page.lamp_colours(unit, "input") == want)
        self.assertTrue(change.text.endswith(" 秒前") and float(change.text.split()[1]) < 60,
                        change.text)

    def test_an_offline_bench_is_greyed_with_since_when(self):
        heard_us = int(time.mktime((2026, 3, 4, 5, 6, 7, 0, 0, -1))) * 1_000_000
        # A bench gone before the page opened: its will is all the broker
        # keeps, so the page tells the last time it heard from it.
        gone = Bench(self.client, "gone")
        gone.unit("COM1", NORMAL, 2, "1111", "0000", since_us=heard_us)
        gone.inputs("COM1", "11110000", time_us=heard_us)
        self.client.publish("trelk/gone/status", "offline")
        live = Bench(self.client, "live")
        live.unit("COM1", NORMAL, 2, "11110000", "00000000")
        self.page.open(self.broker.url())
        self.unit_shown("live", "COM1")
        old = self.page.wait("the offline bench", lambda: self.page.bench("gone"))
        self.page.wait("old bench offline", lambda: old.get_attribute("data-status") == "offline")
        self.assertEqual(old.find_element(By.CSS_SELECTOR, ".bench-status").text,
                         "オフライン（2026-03-04 05:06:07 から）")
        self.assertEqual(self.page.bench("live").find_element(By.CSS_SELECTOR, ".bench-status").text,
                         "オンライン")

        # The live one's last will, as the broker sends it when serve dies.
        before = time.localtime()
        self.client.publish("trelk/live/status", "offline", retain=False)
        b = self.page.bench("live")
        self.page.wait("live bench offline", lambda: "offline" in b.get_attribute("class"))
        shown = b.find_element(By.CSS_SELECTOR, ".bench-status").text
        self.assertTrue(shown.startswith("オフライン（" + time.strftime("%Y-%m-%d", before)), shown)
        units = b.find_element(By.CSS_SELECTOR, ".units")
        self.assertEqual(units.value_of_css_property("filter"), "grayscale(1)")
        self.assertLess(float(units.value_of_css_property("opacity")), 1.0)
        self.assertIn("オフライン 2", self.driver.find_element(By.ID, "counts").text)
        # Back: live again, in colour.
        self.client.publish("trelk/live/status", "online")
        self.page.wait("live bench back", lambda: "offline" not in b.get_attribute("class"))
        self.assertEqual(units.value_of_css_property("filter"), "none")

    def test_a_click_on_an_output_lamp_asks_for_exactly_one_line_where_allowed(self):
        spy = Client(self.broker, "spy")
        self.addCleanup(spy.stop)
        spy.subscribe("trelk/+/+/outputs/set")
        allowed = Bench(self.client, "open", allow_set=True)
        allowed.unit("COM1", NORMAL, 2, "00000000", "00000000", set_allowed=True)
        allowed.unit("COM2", DOWN, 2, "00000000", "00000000", set_allowed=True)
        allowed.unit("COM3", NORMAL, 2, "00000000", "00000000", set_allowed=False)
        closed = Bench(self.client, "closed", allow_set=False)
        closed.unit("COM1", NORMAL, 2, "00000000", "00000000", set_allowed=False)
        # The bench and the unit disagree: not offered either.
        closed.unit("COM2", NORMAL, 2, "00000000", "00000000", set_allowed=True)
        unit = self.unit_shown("open", "COM1")
        self.page.wait("settable lamps", lambda: "settable" in
                       self.page.output_lamp(unit, 1).get_attribute("class"))
        # Not offered: out of the model's use, a line down, a bench without
        # --allow-set. Clicks there send nothing.
        for bench, port, ch in (("open", "COM1", 5), ("open", "COM2", 1), ("open", "COM3", 1),
                                ("closed", "COM1", 1), ("closed", "COM2", 1)):
            lamp = self.page.output_lamp(self.unit_shown(bench, port), ch)
            self.assertNotIn("settable", lamp.get_attribute("class"), (bench, port, ch))
            lamp.click()
        self.page.output_lamp(unit, 3).click()
        self.assertEqual(spy.next(), ("trelk/open/COM1/outputs/set", b"00100000", False))
        # The bench sends it and tells; the lamp shows what was sent.
        self.client.publish("trelk/open/COM1/outputs", {"bits": "00100000", "by": "command",
                                                         "time": "", "time_us": now_us()})
        self.page.wait("output 3 lit", lambda: self.page.lamp_colours(unit, "output")[:4] ==
                       [SKY_BLUE, SKY_BLUE, FUCHSIA, SKY_BLUE])
        self.page.output_lamp(unit, 3).click()
        self.assertEqual(spy.next(), ("trelk/open/COM1/outputs/set", b"00000000", False))
        self.client.publish("trelk/open/COM1/outputs", {"bits": "00000000", "by": "command",
                                                         "time": "", "time_us": now_us()})
        self.page.wait("output 3 off", lambda: self.page.lamp_colours(unit, "output")[:4] ==
                       [SKY_BLUE] * 4)
        # Two clicks before the bench answers: the second keeps the first.
        # (One round trip for both: a busy machine must not part them.)
        self.driver.execute_script("arguments[0].click(); arguments[1].click();",
                                   self.page.output_lamp(unit, 1), self.page.output_lamp(unit, 2))
        self.assertEqual(spy.next(), ("trelk/open/COM1/outputs/set", b"10000000", False))
        self.assertEqual(spy.next(), ("trelk/open/COM1/outputs/set", b"11000000", False))
        # Nothing else was sent in between: the next message is the marker.
        self.client.publish("trelk/marker/COM1/outputs/set", "11111111", retain=False)
        self.assertEqual(spy.next(), ("trelk/marker/COM1/outputs/set", b"11111111", False))

        # A refusal from the bench is told on the unit.
        self.client.publish("trelk/open/COM1/error", {"error": "set-not-allowed",
                                                       "payload": "x", "time": ""}, retain=False)
        note = unit.find_element(By.CSS_SELECTOR, ".note")
        self.page.wait("the refusal", lambda: note.text == "出力操作は許可されていません")

    def test_the_filter_shows_only_what_is_not_normal(self):
        a = Bench(self.client, "a")
        a.unit("COM1", NORMAL, 2, "00000000", "00000000")
        a.unit("COM2", DOWN, 2)
        a.unit("COM3", PORT_FAILURE, 2)
        b = Bench(self.client, "b")
        b.unit("COM1", NORMAL, 2, "00000000", "00000000")
        c = Bench(self.client, "c")
        c.unit("COM1", NORMAL, 2, "00000000", "00000000")
        self.client.publish("trelk/c/status", "offline")
        for bench, port in (("a", "COM3"), ("b", "COM1"), ("c", "COM1")):
            self.unit_shown(bench, port)
        self.page.wait("c offline", lambda: self.page.bench("c").get_attribute("data-status")
                       == "offline")
        label = self.driver.find_element(By.ID, "filter-label")
        self.assertEqual(label.text.strip(), "正常以外のみ表示")

        def visible():
            return {(u.find_element(By.XPATH, "ancestor::section").get_attribute("data-bench"),
                     u.get_attribute("data-port"))
                    for u in self.driver.find_elements(By.CSS_SELECTOR, "article.unit")
                    if u.is_displayed()}

        everything = {("a", "COM1"), ("a", "COM2"), ("a", "COM3"), ("b", "COM1"), ("c", "COM1")}
        self.assertEqual(visible(), everything)
        self.driver.find_element(By.ID, "filter").click()
        # An offline bench's units are not known to be normal: shown.
        want = {("a", "COM2"), ("a", "COM3"), ("c", "COM1")}
        self.page.wait("the filtered units", lambda: visible() == want)
        self.assertFalse(self.page.bench("b").is_displayed())
        # A unit that falls shows up at once; one that recovers goes.
        a.unit("COM2", NORMAL, 2, "00000000", "00000000")
        b.unit("COM1", DOWN, 2)
        want = {("a", "COM3"), ("b", "COM1"), ("c", "COM1")}
        self.page.wait("the units after changes", lambda: visible() == want)
        self.driver.find_element(By.ID, "filter").click()
        self.page.wait("everything again", lambda: visible() == everything)

    def test_without_the_broker_the_line_is_greyed_until_it_is_back(self):
        Bench(self.client, "b").unit("COM1", NORMAL, 2, "11110000", "00000000")
        unit = self.unit_shown("b", "COM1")
        line = self.driver.find_element(By.ID, "line")
        broker = self.driver.find_element(By.ID, "broker")
        self.assertEqual(line.value_of_css_property("filter"), "none")
        self.client.stop()
        self.broker.halt()
        self.page.wait("the broker gone", lambda: broker.get_attribute("data-state") == "down")
        self.assertTrue(broker.text.startswith("ブローカー接続断"), broker.text)
        self.assertEqual(line.value_of_css_property("filter"), "grayscale(1)")
        # The page reconnects by itself; the bench publishes its state anew.
        self.broker.start()
        self.page.wait("the page back", lambda: broker.get_attribute("data-state") == "up")
        self.assertEqual(line.value_of_css_property("filter"), "none")
        client = Client(self.broker, "test-bench-again")
        self.addCleanup(client.stop)
        Bench(client, "b").unit("COM1", NORMAL, 2, "00001111", "00000000")
        want, _ = expected_lamps(NORMAL, 2, "00001111", "00000000")
        self.page.wait("the lamps anew", lambda: self.page.lamp_colours(unit, "input") == want)

    def test_named_benches_only_when_the_address_names_them(self):
        for level in ("a", "b%2F%E6%A4%9C%E6%9F%BB", "ab", "d"):
            Bench(self.client, level).unit("COM1", NORMAL, 2, "00000000", "00000000")
        # "b/検査" as its bench escapes it, byte by byte of its UTF-8.
        self.page.open(self.broker.url() + "?bench=a&bench=b%2F%E6%A4%9C%E6%9F%BB")
        self.unit_shown("a", "COM1")
        named = self.unit_shown("b%2F%E6%A4%9C%E6%9F%BB", "COM1")
        self.assertEqual(named.find_element(By.XPATH, "ancestor::section")
                         .find_element(By.CSS_SELECTOR, ".bench-name").text, "b/検査")
        # A message after the subscription: the broker sends the retained
        # ones of every topic subscribed before it, the others' too if the
        # page had asked for them.
        a = self.unit_shown("a", "COM1")
        Bench(self.client, "a").inputs("COM1", "11110000")
        want, _ = expected_lamps(NORMAL, 2, "11110000", "00000000")
        self.page.wait("a's new inputs", lambda: self.page.lamp_colours(a, "input") == want)
        self.assertTrue(self.driver.find_element(By.ID, "counts").text.startswith("ベンチ 2（"))
        self.assertIsNone(self.page.bench("ab"))
        self.assertIsNone(self.page.bench("d"))

    def test_what_the_broker_says_is_shown_as_text_never_as_markup(self):
        trap = "<img src=x onerror=\"document.title='pwned'\">"
        # Levels as a bench escapes them; what they decode to is markup.
        bench_level = "%3Cb%3Ebench%3C%2Fb%3E"
        port_level = "%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E"
        bench = Bench(self.client, bench_level)
        bench.unit(port_level, "<i>state</i>", 2, text=trap, keyword="<script>")
        self.client.publish(f"trelk/{bench_level}/{port_level}/error",
                            {"error": "<b>bold</b>", "payload": trap}, retain=False)
        # Not ours: a level with a space, a payload that is not JSON, bits
        # that are not bits. The page goes on.
        self.client.publish("trelk/bad level/COM1/state", state(NORMAL))
        self.client.publish("trelk/x/COM1/state", "{not json")
        self.client.publish("trelk/y/COM1/state", state(NORMAL))
        self.client.publish("trelk/y/COM1/inputs", {"bits": "0110<b>1", "time_us": now_us()})
        unit = self.unit_shown(bench_level, port_level)
        self.assertEqual(unit.find_element(By.CSS_SELECTOR, ".port-name").text,
                         "<img src=x onerror=alert(1)>")
        self.assertEqual(self.page.bench(bench_level).find_element(By.CSS_SELECTOR, ".bench-name")
                         .text, "<b>bench</b>")
        self.assertEqual(unit.find_element(By.CSS_SELECTOR, ".panel").text, "<i>state</i>")
        self.assertEqual(unit.find_element(By.CSS_SELECTOR, ".reason").text, trap)
        note = unit.find_element(By.CSS_SELECTOR, ".note")
        self.page.wait("the error as text", lambda: note.text == "<b>bold</b>")
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "main img, main b, main i, "
                                                                    "main script"), [])
        self.assertNotEqual(self.driver.title, "pwned")
        y = self.unit_shown("y", "COM1")
        self.assertEqual(self.page.lamp_colours(y, "input"), [GREY] * 8)
        self.assertIsNone(self.page.bench("bad level"))
        self.assertIsNone(self.page.unit("x", "COM1"))

    def shown_units(self):
        return {(u.find_element(By.XPATH, "ancestor::section").get_attribute("data-bench"),
                 u.get_attribute("data-port"))
                for u in self.driver.find_elements(By.CSS_SELECTOR, "article.unit")
                if u.is_displayed()}

    def test_names_of_javascript_properties_neither_stop_the_page_nor_add_units(self):
        names = ("__proto__", "constructor", "hasOwnProperty", "valueOf", "toString")
        bench = Bench(self.client, "b")
        bench.unit("COM1", NORMAL, 0, "00000000", "00000000")

        def hostile(retain):
            for n in names:
                # As a topic's kind, a unit's port, a bench; as a state word
                # and an error code.
                self.client.publish(f"trelk/b/COM1/{n}", {"bits": "11111111"}, retain=retain)
                self.client.publish(f"trelk/b/{n}/{n}", {"x": 1}, retain=retain)
                self.client.publish(f"trelk/b/{n}", "online", retain=retain)
                self.client.publish(f"trelk/{n}/{n}", {"units": [n]}, retain=retain)
                self.client.publish(f"trelk/b/COM2/{n}", {}, retain=retain)
            self.client.publish("trelk/b/COM1/error", {"error": "constructor", "payload": ""},
                                retain=False)

        # Retained, they are what a page opening now gets first.
        hostile(retain=True)
        self.page.open(self.broker.url())
        unit = self.unit_shown("b", "COM1")
        for retain, bits in ((True, "10100000"), (False, "01010000")):
            if not retain:
                hostile(retain=False)
            # A real change after them must still come through.
            bench.inputs("COM1", bits)
            want, _ = expected_lamps(NORMAL, 0, bits, "00000000")
            self.page.wait("inputs %s after hostile names (retained %s)" % (bits, retain),
                           lambda: self.page.lamp_colours(unit, "input") == want)
            self.assertEqual(self.shown_units(), {("b", "COM1")})
            self.assertEqual(self.driver.find_element(By.ID, "broker").text, "ブローカー接続")
        # The error code is no property's text either.
        note = unit.find_element(By.CSS_SELECTOR, ".note")
        self.page.wait("the error code as it came", lambda: note.text == "constructor")
        self.assertIn("ユニット 1（", self.driver.find_element(By.ID, "counts").text)

    def test_a_message_whose_handling_fails_is_counted_and_the_next_handled(self):
        bench = Bench(self.client, "b")
        bench.unit("COM1", NORMAL, 0, "00000000", "00000000")
        unit = self.unit_shown("b", "COM1")
        # A handler that throws, as a fault of the page would: the page
        # counts it and goes on with the next message.
        self.driver.execute_script("Map.prototype.__trelkGet = Map.prototype.get;"
                                   "Map.prototype.get = function (k) {"
                                   "  if (k === 'boom') throw new Error('boom');"
                                   "  return this.__trelkGet(k); };")
        self.client.publish("trelk/b/COM1/boom", {}, retain=False)
        faults = self.driver.find_element(By.ID, "faults")
        self.page.wait("the fault counted", lambda: faults.text == "処理できなかったメッセージ 1")
        bench.inputs("COM1", "11000000")
        want, _ = expected_lamps(NORMAL, 0, "11000000", "00000000")
        self.page.wait("the next message", lambda: self.page.lamp_colours(unit, "input") == want)

    def test_no_name_poses_as_another_and_a_flood_of_names_is_bounded(self):
        bench = Bench(self.client, "b1")
        bench.unit("COM1", NORMAL, 0, "00000000", "00000000")
        unit = self.unit_shown("b1", "COM1")
        # Other spellings of b1 and COM1, and a broken escape: none is shown.
        for topic in ("trelk/%62%31/COM1/state", "trelk/b1/%43OM1/state",
                      "trelk/%e2%80%aeb1/COM1/state", "trelk/b%2/COM1/state",
                      "trelk/b1/COM%2D1/state"):
            self.client.publish(topic, state(NORMAL), retain=True)
        # Controls and a bidirectional override are shown as U+FFFD.
        self.client.publish("trelk/%E2%80%AE1b/COM1/state", state(NORMAL), retain=False)
        self.client.publish("trelk/%0A%1Bx/COM%E2%80%8B1/state", state(NORMAL), retain=False)
        odd = self.page.wait("the odd bench", lambda: self.page.unit("%0A%1Bx", "COM%E2%80%8B1"))
        self.assertEqual(odd.find_element(By.CSS_SELECTOR, ".port-name").text, "COM\ufffd1")
        names = lambda: set(e.get_attribute("textContent") for e in
                               self.driver.find_elements(By.CSS_SELECTOR, ".bench-name"))
        self.page.wait("three benches", lambda: len(names()) == 3)
        self.assertEqual(names(), {"\ufffd\ufffdx", "\ufffd1b", "b1"})
        # A flood of units on one bench, then of benches: the page holds a
        # bound of each and counts the rest as messages not handled. In
        # steps the broker's queue for the page holds whole.
        count = lambda css: self.driver.execute_script(
            "return document.querySelectorAll(arguments[0]).length", css)
        faults = self.driver.find_element(By.ID, "faults")
        for first in range(0, 1100, 100):
            for i in range(first, first + 100):
                self.client.publish(f"trelk/flood/U{i}/state", state(NORMAL), retain=False)
            self.page.wait(f"units to {first + 100}", lambda: count(
                'section[data-bench="flood"] article.unit') == min(1000, first + 100))
        self.page.wait("100 units refused", lambda: faults.text == "処理できなかったメッセージ 100")
        # Four benches more of 1000 each: the page's 5000 units in all are
        # full three units before the last bench's end.
        for b in range(1, 5):
            for first in range(0, 1000, 200):
                for i in range(first, first + 200):
                    self.client.publish(f"trelk/m{b}/U{i}/state", state(NORMAL), retain=False)
                self.page.wait(f"units of m{b} to {first + 200}", lambda: count(
                    "article.unit") == min(5000, 1003 + 1000 * (b - 1) + first + 200))
        self.page.wait("103 units refused", lambda: faults.text == "処理できなかったメッセージ 103")
        # b1, the two odd benches, flood and m1 to m4 are eight of the
        # page's 1000 benches.
        for first in range(0, 1100, 100):
            for i in range(first, first + 100):
                self.client.publish(f"trelk/fb{i}/status", "online", retain=False)
            self.page.wait(f"benches to {first + 108}",
                           lambda: count("section.bench") == min(1000, first + 108))
        self.page.wait("108 benches refused", lambda: faults.text == "処理できなかったメッセージ 211")
        self.assertEqual(count("section.bench"), 1000)
        self.assertEqual(count('section[data-bench="flood"] article.unit'), 1000)
        self.assertEqual(count("article.unit"), 5000)
        bench.inputs("COM1", "10000001")
        want, _ = expected_lamps(NORMAL, 0, "10000001", "00000000")
        self.page.wait("b1 after the flood", lambda: self.page.lamp_colours(unit, "input") == want)

    def test_only_the_units_the_benchs_info_names_are_shown(self):
        bench = Bench(self.client, "b")
        for port in ("COM1", "COM2"):
            bench.unit(port, NORMAL, 0, "00000000", "00000000")
        self.unit_shown("b", "COM2")
        self.page.wait("both units", lambda: self.shown_units() == {("b", "COM1"), ("b", "COM2")})
        # serve restarted on COM2 and COM3: COM1's retained topics are a
        # stranger's or left over, whatever they say.
        bench.units = ["COM2", "COM3"]
        bench.info()
        bench.unit("COM3", NORMAL, 0, "00000000", "00000000")
        bench.inputs("COM1", "11111111")
        self.page.wait("COM2 and COM3 only",
                       lambda: self.shown_units() == {("b", "COM2"), ("b", "COM3")})
        self.page.wait("the counts", lambda: self.driver.find_element(By.ID, "counts").text
                       == "ベンチ 1（オフライン 0）　ユニット 2（正常以外 0）")
        # A page opened now never shows it either.
        self.page.open(self.broker.url())
        self.unit_shown("b", "COM3")
        self.page.wait("COM2 and COM3 only, anew",
                       lambda: self.shown_units() == {("b", "COM2"), ("b", "COM3")})

    def test_the_page_speaks_to_no_broker_a_link_names_unless_the_page_allows_it(self):
        stranger = Broker(PAGE_DIR).start()
        self.addCleanup(stranger.stop)
        asked = f"ws://127.0.0.1:{stranger.ws_port}/"
        self.page.errors()
        self.driver.get(self.broker.url() + "?broker=" + asked)
        broker = self.driver.find_element(By.ID, "broker")
        self.page.wait("the refusal", lambda: broker.text.startswith("許可されていないブローカー"))
        # A marker client: the stranger's log names every client that came.
        marker = Client(stranger, "marker")
        marker.stop()
        wait_until("the marker in the stranger's log", lambda: "marker" in stranger.log_text())
        self.assertNotIn("trelk-page-", stranger.log_text())
        # Where the administrator names it in the page's policy, it is used.
        allowed = tempfile.mkdtemp(prefix="trelk-line-page-allowed-")
        self.addCleanup(shutil.rmtree, allowed, True)
        shutil.copytree(PAGE_DIR, allowed, dirs_exist_ok=True)
        index = os.path.join(allowed, "index.html")
        with open(index) as f:
            html = f.read()
        self.assertIn("connect-src 'self';", html)
        with open(index, "w") as f:
            f.write(html.replace("connect-src 'self';",
                                 f"connect-src 'self' ws://127.0.0.1:{stranger.ws_port};"))
        own = Broker(allowed).start()
        self.addCleanup(own.stop)
        far = Client(stranger, "other-bench")
        self.addCleanup(far.stop)
        Bench(far, "far").unit("COM1", NORMAL, 2, "00000000",
                                                            "00000000")
        self.page.open(own.url() + "?broker=" + asked)
        self.unit_shown("far", "COM1")
    def test_a_link_sets_neither_the_pages_client_id_nor_its_login(self):
        # A bench's connection: a page that took its client ID would throw it
        # off the broker, and it the page, turn about.
        victim = Client(self.broker, "trelkio-victim")
        self.addCleanup(victim.stop)
        own = f"127.0.0.1:{self.broker.ws_port}"
        for asked in (f"ws://{own}/?clientId=trelkio-victim", f"ws://{own}/x?clientId=trelkio-victim",
                      f"ws://someone:secret@{own}/", f"ws://someone@{own}/", f"ws://@{own}/"):
            self.driver.get(self.broker.url() + "?broker=" + quote(asked, safe=""))
            self.page.wait("the refusal of " + asked, lambda: self.driver.find_element(
                By.ID, "broker").text.startswith("許可されていないブローカー"))
        # The broker's log names every client that came, up to the marker's.
        marker = Client(self.broker, "marker")
        marker.stop()
        wait_until("the marker in the log", lambda: "as marker" in self.broker.log_text())
        log = self.broker.log_text()
        self.assertNotIn("trelkio-victim already connected", log)
        self.assertNotIn("u'someone'", log)
        # Its own listener named plainly is still its own.
        self.page.open(self.broker.url() + "?broker=" + quote(f"ws://{own}/", safe=""))

    def test_each_units_last_test_is_shown_as_text(self):
        bench = Bench(self.client, "b")
        bench.unit("COM1", NORMAL, 2, "00000000", "00000000")
        bench.unit("COM2", NORMAL, 2, "00000000", "00000000")
        unit = self.unit_shown("b", "COM1")
        other = self.unit_shown("b", "COM2")
        shown = unit.find_element(By.CSS_SELECTOR, ".test")
        self.assertEqual(shown.text, "")
        # What the trelk plugin publishes, retained: the last one counts.
        for name, outcome, words in (("test_eol.py::test_pairs[COM1]", "failed", "不合格"),
                                     ("test_eol.py::test_pulse[COM1]", "passed", "合格")):
            self.client.publish("trelk/b/COM1/test", {
                "test": name, "outcome": outcome, "time": "2027-01-04T08:09:10.123Z",
                "duration": 0.5, "unit": {"port": "COM1"}})
            self.page.wait("the test " + outcome, lambda: shown.text.startswith("試験 " + words + "　"))
            self.assertIn(name, shown.text)
            self.assertEqual(shown.get_attribute("data-outcome"), outcome)
        # Not a result: an outcome of no known kind, a payload that is not
        # JSON. Markup in a name is text.
        self.client.publish("trelk/b/COM1/test", {"test": "x", "outcome": "<b>won</b>"})
        self.client.publish("trelk/b/COM1/test", "{not json")
        trap = "<img src=x onerror=\"document.title='pwned'\">" + "y" * 300
        self.client.publish("trelk/b/COM2/test", {"test": trap, "outcome": "error", "time": ""})
        other_shown = other.find_element(By.CSS_SELECTOR, ".test")
        self.page.wait("the trap as text", lambda: other_shown.text.startswith("試験 エラー　<img"))
        self.assertEqual(len(other_shown.text), len("試験 エラー　") + 200)
        self.assertIn("test_pulse[COM1]", shown.text)
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "main img"), [])
        self.assertNotEqual(self.driver.title, "pwned")

    def test_picture_of_a_line(self):
        """The manual's picture: two benches at work, one gone."""
        one = Bench(self.client, "bench-07", allow_set=True)
        one.unit("COM1", NORMAL, 2, "10110000", "01000000", set_allowed=True)
        one.unit("COM2", NORMAL, 0, "01101001", "00000000", set_allowed=True)
        one.unit("COM3", DOWN, 2, text="1000 ms 以上ユニットから有効な行がありません",
                 keyword="silent")
        two = Bench(self.client, "bench-12")
        two.unit("COM1", NORMAL, 1, "00000000", "10010110")
        two.unit("%2Fdev%2FttyUSB0", PORT_FAILURE, 2,
                 text="ポートは他のプログラムが使用中です: pid 4242 (minicom)", keyword="in-use")
        gone = Bench(self.client, "bench-15")
        gone.unit("COM1", NORMAL, 2, "11000000", "00110000")
        self.client.publish("trelk/bench-15/status", "offline", retain=False)
        self.page.wait("bench-15 offline", lambda: self.page.bench("bench-15") is not None
                       and self.page.bench("bench-15").get_attribute("data-status") == "offline")
        unit = self.unit_shown("bench-07", "COM2")
        want, _ = expected_lamps(NORMAL, 0, "01101001", "00000000")
        self.page.wait("the lamps", lambda: self.page.lamp_colours(unit, "input") == want)
        self.unit_shown("bench-12", "%2Fdev%2FttyUSB0")
        path = os.environ.get("TRELK_LINE_SHOT") or os.path.join(os.getcwd(), "line-page.png")
        self.page.shot(path)
        self.assertGreater(os.path.getsize(path), 10_000)


EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "line",
                        "broker")


class ExampleBrokerTest(BrowserTest):
    """The package's broker example and ACL: the page served, anyone may
    look, a bench writes only its own topics, only the operator switches."""

    def test_only_a_logged_in_operator_switches_outputs_and_a_bench_writes_its_own(self):
        broker = Broker(PAGE_DIR).from_example(
            os.path.join(EXAMPLES, "trelk-line.conf.example"),
            os.path.join(EXAMPLES, "trelk-line.acl.example"),
            {"bench-1": "b1-secret", "line-operator": "op-secret"}).start()
        self.addCleanup(broker.stop)
        bench_client = Client(broker, "bench-1", "bench-1", "b1-secret")
        self.addCleanup(bench_client.stop)
        spy = Client(broker, "spy")  # anonymous: may read
        self.addCleanup(spy.stop)
        spy.subscribe("trelk/#")
        bench = Bench(bench_client, "bench-1", allow_set=True)
        bench.unit("COM1", NORMAL, 2, "00000000", "00000000", set_allowed=True)
        # Posing as another bench is dropped by the broker, and so is the
        # operator posing as a bench of its own user's name.
        bench_client.publish("trelk/bench-2/status", "online")
        operator = Client(broker, "operator", "line-operator", "op-secret")
        self.addCleanup(operator.stop)
        operator.publish("trelk/line-operator/status", "online")
        operator.publish("trelk/line-operator/COM1/state", state(NORMAL))
        bench_client.publish("trelk/bench-1/marker", "m", retain=False)
        seen = set()
        while True:
            topic, _, _ = spy.next()
            seen.add(topic)
            if topic == "trelk/bench-1/marker":
                break
        self.assertIn("trelk/bench-1/COM1/state", seen)
        self.assertNotIn("trelk/bench-2/status", seen)
        self.assertFalse([t for t in seen if t.startswith("trelk/line-operator/")], seen)

        page = Page(self.driver)
        page.open(broker.url())
        unit = page.wait("the unit", lambda: page.unit("bench-1", "COM1"))
        lamp = lambda ch: page.output_lamp(unit, ch)
        page.wait("a settable lamp", lambda: "settable" in lamp(1).get_attribute("class"))
        # Anonymous: the page offers the click, the broker drops the command.
        lamp(1).click()
        self.driver.find_element(By.ID, "user").send_keys("line-operator")
        self.driver.find_element(By.ID, "password").send_keys("op-secret")
        self.driver.find_element(By.CSS_SELECTOR, "#login button").click()
        page.wait("the operator's session", lambda: self.driver.find_element(By.ID, "broker")
                  .get_attribute("data-state") == "up")
        page.wait("a settable lamp", lambda: "settable" in lamp(2).get_attribute("class"))
        lamp(2).click()
        while True:
            topic, payload, _ = spy.next()
            if topic.endswith("/outputs/set"):
                break
        # The first command through is the operator's: the anonymous one
        # never reached a bench.
        self.assertEqual((topic, payload), ("trelk/bench-1/COM1/outputs/set", b"01000000"))


class LoginTest(unittest.TestCase):
    """The operator's password: only inside TLS or to this machine, and a
    refused login stays told. The browser reaches the broker by a name that
    is not this machine's (line-broker, mapped to loopback by chromium
    alone), as an operator's PC does. (Chromium here takes no https page
    from a name so mapped: the TLS listener is the package check's.)"""

    @classmethod
    def setUpClass(cls):
        cls.broker = Broker(PAGE_DIR).from_example(
            os.path.join(EXAMPLES, "trelk-line.conf.example"),
            os.path.join(EXAMPLES, "trelk-line.acl.example"),
            {"line-operator": "op-secret"}).start()
        cls.driver = browser(extra=["--host-resolver-rules=MAP line-broker 127.0.0.1"])

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.broker.stop()

    def login(self, page, user, password):
        self.driver.find_element(By.ID, "user").send_keys(user)
        self.driver.find_element(By.ID, "password").send_keys(password)
        self.driver.find_element(By.CSS_SELECTOR, "#login button").click()

    def test_no_password_goes_over_plain_websockets_to_another_machine(self):
        page = Page(self.driver)
        page.open(f"http://line-broker:{self.broker.ws_port}/index.html")
        before = self.broker.log_text().count("u'line-operator'")
        self.login(page, "line-operator", "op-secret")
        broker = self.driver.find_element(By.ID, "broker")
        page.wait("the refusal", lambda: broker.text.startswith("パスワードは暗号化されない接続"))
        # From this machine the same login goes, and the broker takes it.
        page.open(self.broker.url())
        self.login(page, "line-operator", "op-secret")
        broker = self.driver.find_element(By.ID, "broker")
        page.wait("the operator's session", lambda: broker.get_attribute("data-state") == "up"
                  and "u'line-operator'" in self.broker.log_text())
        # The one login the broker saw is this machine's.
        self.assertEqual(self.broker.log_text().count("u'line-operator'"), before + 1)

    def test_a_wrong_password_is_told_as_not_authorized_and_not_tried_again(self):
        page = Page(self.driver)
        page.open(self.broker.url())
        self.login(page, "line-operator", "wrong")
        broker = self.driver.find_element(By.ID, "broker")
        page.wait("the refusal", lambda: "Not authorized" in broker.text
                  and broker.get_attribute("data-state") == "down")
        # The close that follows keeps the reason, and the page does not
        # knock again with the same password (it would every 2 s).
        tries = self.broker.log_text().count("not authorised")
        end = time.monotonic() + 5
        while time.monotonic() < end:
            self.assertIn("Not authorized", broker.text)
            time.sleep(0.1)
        self.assertEqual(self.broker.log_text().count("not authorised"), tries)


TRELK_IO = os.environ.get("TRELK_IO", "")
TRELK_UNIT_SIM = os.environ.get("TRELK_UNIT_SIM", "")

# Every lamp of a unit's input panel matches the colours wanted: the time
# the page showed it, by the page's own clock (the machine's), so that a
# busy browser driver does not count.
WATCH_INPUTS = """
const [unit, want] = arguments;
window.trelkShownAt = 0;
const panel = unit.querySelector('.lamps.input');
const done = () => Array.from(panel.querySelectorAll('.lamp')).every(
    (l) => getComputedStyle(l).backgroundColor === want[Number(l.dataset.channel) - 1]);
const watch = new MutationObserver(() => {
  if (done()) { window.trelkShownAt = Date.now(); watch.disconnect(); }
});
watch.observe(panel, {subtree: true, attributes: true, attributeFilter: ['style']});
"""


def rgb(hex_colour):
    return "rgb(%d, %d, %d)" % tuple(int(hex_colour[i:i + 2], 16) for i in (1, 3, 5))


@unittest.skipUnless(TRELK_IO and TRELK_UNIT_SIM, "needs TRELK_IO (with serve) and TRELK_UNIT_SIM")
class ServeTest(BrowserTest):
    """The page over trelk-io serve over simulated units: what an operator
    does at the bench shows on the page, and what is clicked on the page
    reaches the unit."""

    def setUp(self):
        self.broker = Broker(PAGE_DIR).start()
        self.addCleanup(self.broker.stop)
        self.devices = tempfile.mkdtemp(prefix="trelk-line-units-")
        self.addCleanup(shutil.rmtree, self.devices, True)
        self.unit = SimUnit(TRELK_UNIT_SIM, self.devices, 1)
        self.addCleanup(self.unit.stop)
        self.page = Page(self.driver)
        self.page.open(self.broker.url())

    def serve(self, **kw):
        serve = Serve(TRELK_IO, self.broker, self.devices, "bench-s", "1", **kw)
        self.addCleanup(serve.stop)
        # The port is open when the all-off line of its opening arrives.
        self.assertEqual(self.unit.next_outputs(), "00000000", serve.output())
        return serve

    def shown(self):
        unit = self.page.wait("the served unit", lambda: self.page.unit("bench-s", "COM1"))
        self.page.wait("正常", lambda: unit.get_attribute("data-state") == NORMAL)
        return unit

    def test_a_lamp_follows_the_units_input_within_half_a_second(self):
        self.serve()
        unit = self.shown()
        late = []
        for bits in ("01101001", "10010110", "11110000", "00001111"):
            want, _ = expected_lamps(NORMAL, 2, bits, "00000000")
            self.driver.execute_script(WATCH_INPUTS, unit, [rgb(c) for c in want])
            asked = time.time()
            self.unit.send("in " + bits)
            shown_at = self.page.wait("inputs " + bits,
                                      lambda: self.driver.execute_script(
                                          "return window.trelkShownAt"))
            late.append(shown_at / 1000 - asked)
        self.assertLessEqual(max(late), 0.5, late)

    def test_a_click_on_an_output_lamp_sends_exactly_one_line_to_the_unit(self):
        self.serve(allow_set=True)
        unit = self.shown()
        lamp = lambda ch: self.page.output_lamp(unit, ch)
        self.page.wait("a settable lamp", lambda: "settable" in lamp(2).get_attribute("class"))
        lamp(2).click()
        self.assertEqual(self.unit.next_outputs(), "01000000")
        self.page.wait("output 2 lit", lambda: self.page.lamp_colours(unit, "output")[:4] ==
                       [SKY_BLUE, FUCHSIA, SKY_BLUE, SKY_BLUE])
        lamp(2).click()
        self.assertEqual(self.unit.next_outputs(), "00000000")
        self.page.wait("output 2 off", lambda: self.page.lamp_colours(unit, "output")[:4] ==
                       [SKY_BLUE] * 4)
        # No line beyond the two: the unit's next line is the one asked now.
        lamp(4).click()
        self.assertEqual(self.unit.next_outputs(), "00010000")

    def test_without_allow_set_nothing_is_offered(self):
        self.serve()
        unit = self.shown()
        self.page.wait("the outputs", lambda: self.page.lamp_colours(unit, "output")[:4] ==
                       [SKY_BLUE] * 4)
        self.assertNotIn("settable", self.page.output_lamp(unit, 1).get_attribute("class"))

    def test_a_killed_serve_shows_its_bench_offline(self):
        serve = self.serve()
        self.shown()
        bench = self.page.bench("bench-s")
        self.assertEqual(bench.get_attribute("data-status"), "online")
        serve.kill()
        self.page.wait("the bench offline", lambda: bench.get_attribute("data-status")
                       == "offline")
        self.assertTrue(bench.find_element(By.CSS_SELECTOR, ".bench-status").text
                        .startswith("オフライン（"))


TRELK_PYTHONPATH = os.environ.get("TRELK_PYTHONPATH", "")

# A test id a careless (or hostile) test engineer gives: markup that must
# show as text.
HOSTILE_ID = '<img src=x onerror="window.pwned=1">&amp;'
PLUGIN_CHECKS = """
import pytest

@pytest.mark.parametrize("step", [1], ids=[%r])
def test_loop(unit, step):
    unit.set(1, True)
    unit.wait_for("1xxxxxxx", timeout=5)
""" % HOSTILE_ID


@unittest.skipUnless(TRELK_PYTHONPATH and TRELK_UNIT_SIM,
                     "needs TRELK_PYTHONPATH (the trelk module) and TRELK_UNIT_SIM")
class PluginTest(BrowserTest):
    """The page over the trelk pytest plugin's --trelk-broker: a bench's
    end-of-line check, run by pytest on a simulated unit, shows as the
    unit's last test."""

    def test_the_units_last_test_shows(self):
        broker = Broker(PAGE_DIR).start()
        self.addCleanup(broker.stop)
        devices = tempfile.mkdtemp(prefix="trelk-line-units-")
        self.addCleanup(shutil.rmtree, devices, True)
        unit = SimUnit(TRELK_UNIT_SIM, devices, 1)
        self.addCleanup(unit.stop)
        unit.send("loop 1:1")
        checks = os.path.join(devices, "test_bench.py")
        with open(checks, "w") as f:
            f.write(PLUGIN_CHECKS)
        env = dict(os.environ, PYTHONPATH=TRELK_PYTHONPATH, TRELK_DEVICE_DIR=devices)
        run = subprocess.run(
            ["/usr/bin/python3", "-m", "pytest", "-q", "-p", "no:cacheprovider", "--trelk-port", "1",
             "--trelk-broker", f"mqtt://127.0.0.1:{broker.mqtt_port}", "--trelk-bench", "bench-p",
             checks], cwd=devices, env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        page = Page(self.driver)
        page.open(broker.url())
        shown = page.wait("the unit's test", lambda: page.unit("bench-p", "COM1"))
        test = shown.find_element(By.CSS_SELECTOR, ".test")
        page.wait("its outcome", lambda: test.text.startswith("試験 合格　"))
        self.assertIn(f"test_bench.py::test_loop[COM1-{HOSTILE_ID}]", test.text)
        self.assertEqual(test.find_elements(By.CSS_SELECTOR, "*"), [])
        self.assertIsNone(self.driver.execute_script("return window.pwned"))
        self.assertEqual(page.errors(), [])



class Ipv6Test(unittest.TestCase):
    """The page opened at an IPv6 address speaks to the broker that served
    it (mosquitto's websockets listener holds ::1 as given, as ss shows)."""

    def test_a_page_opened_at_an_ipv6_address_speaks_to_its_broker(self):
        broker = Broker(PAGE_DIR)
        broker.conf = broker.conf.replace(f"listener {broker.ws_port} {WS_LOOPBACK}",
                                          f"listener {broker.ws_port} ::1")
        # start() dials 127.0.0.1: it waits on the plain listener only.
        broker.ports = lambda: [broker.mqtt_port]
        self.addCleanup(broker.stop)
        broker.start()
        ws = f"[::1]:{broker.ws_port}"
        wait_until("the websockets listener", lambda: ws in listening_sockets(broker.proc.pid))
        held = listening_sockets(broker.proc.pid)
        self.assertTrue(all(on_loopback(a) for a in held), held)
        client = Client(broker, "bench-6")
        self.addCleanup(client.stop)
        Bench(client, "bench-6").unit("COM1", NORMAL, 2, "00000000", "00000000")
        driver = browser()
        self.addCleanup(driver.quit)
        page = Page(driver)
        page.open(f"http://[::1]:{broker.ws_port}/index.html")
        page.wait("the unit", lambda: page.unit("bench-6", "COM1"))


if __name__ == "__main__":
    PAGE_DIR = os.path.abspath(sys.argv.pop(1))
    if not os.path.isfile(os.path.join(PAGE_DIR, "looks.js")):
        sys.exit(f"page_test: no built page in {PAGE_DIR}")
    unittest.main()
