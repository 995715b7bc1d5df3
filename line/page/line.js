// The line page: every bench and unit the broker knows under trelk/, shown
// as the window shows its unit. Everything that comes from the broker is
// untrusted: it is parsed, checked and put on the page as text only.
"use strict";
(function () {
  const L = TRELK_LOOKS;
  const ROOT = "trelk";
  // A topic level as the benches write it: anything else is not ours.
  const LEVEL = /^[A-Za-z0-9._%-]{1,256}$/;
  const BITS = /^[01]{8}$/;
  const TICK_MS = 250;
  const ERROR_SHOWN_MS = 10000;
  // A click not yet answered by the bench's outputs: a second click within
  // this time switches from it, not from the older bits.
  const PENDING_MS = 2000;
  // Every look-up by a name from the broker goes by own keys only (Maps):
  // a level or field named __proto__, constructor or toString is a name
  // like any other, never a property of Object.
  const ERROR_WORDS = new Map([
    ["set-not-allowed", "出力操作は許可されていません"],
    ["bad-payload", "出力指令の形式が不正です"],
    ["port-not-open", "ポートが開いていません"],
  ]);
  // A bench's info names at most this many units: more is not a bench's.
  const MAX_UNITS = 1000;
  // What the page holds, whatever strangers publish: beyond these a new
  // bench or unit is refused (counted as a message not handled), so a flood
  // of names grows neither memory nor the page without end.
  const MAX_BENCHES = 1000;
  const MAX_LINE_UNITS = 5000;
  let lineUnits = 0;
  // The last test a bench's pytest ran on a unit (the trelk plugin's
  // --trelk-broker, topic …/test), by its outcome.
  const TEST_OUTCOMES = new Map([
    ["passed", "合格"],
    ["failed", "不合格"],
    ["error", "エラー"],
    ["skipped", "スキップ"],
  ]);
  const TEST_NAME_CHARS = 200;
  const collator = new Intl.Collator("ja", { numeric: true });
  const utf8 = new TextDecoder("utf-8");

  const benches = new Map(); // topic level → bench
  const dirty = new Set();
  let frameAsked = false;
  let client = null;
  let credentials = null;

  const lineEl = document.getElementById("line");
  const emptyEl = document.getElementById("empty");
  const brokerEl = document.getElementById("broker");
  const filterEl = document.getElementById("filter");
  const countsEl = document.getElementById("counts");
  const faultsEl = document.getElementById("faults");
  // Messages whose handling failed: counted and shown, the next one handled.
  let faults = 0;

  // A level in the one form the benches write it: %XX in upper case and only
  // for a byte outside A-Z a-z 0-9 . _ -. Another spelling of a name ("%62%31"
  // for "b1") would show as a second bench of the same name.
  function canonicalLevel(level) {
    for (let i = 0; i < level.length; ++i) {
      if (level[i] !== "%") continue;
      const hex = level.substr(i + 1, 2);
      if (!/^[0-9A-F]{2}$/.test(hex)) return false;
      if (/[A-Za-z0-9._-]/.test(String.fromCharCode(parseInt(hex, 16)))) return false;
      i += 2;
    }
    return true;
  }

  // Controls and invisible format characters (bidirectional overrides among
  // them) in a name are shown as U+FFFD: a name never reorders or hides
  // what is beside it.
  const UNSHOWN = /[\p{Cc}\p{Cf}\u2028\u2029]/gu;

  // The bytes of %XX put back, for display only: topics are always built
  // from the levels as they came.
  function unescapeLevel(level) {
    const bytes = [];
    for (let i = 0; i < level.length; ) {
      const hex = level.substr(i + 1, 2);
      if (level[i] === "%" && /^[0-9A-Fa-f]{2}$/.test(hex)) {
        bytes.push(parseInt(hex, 16));
        i += 3;
      } else {
        bytes.push(level.charCodeAt(i) & 0x7f);
        i += 1;
      }
    }
    return utf8.decode(new Uint8Array(bytes)).replace(UNSHOWN, "\uFFFD");
  }

  // A bench's name as its topic level: every byte outside A-Z a-z 0-9 . _ -
  // written %XX, as the benches write it.
  function escapeLevel(name) {
    let out = "";
    for (const byte of new TextEncoder().encode(name)) {
      const c = String.fromCharCode(byte);
      out += /[A-Za-z0-9._-]/.test(c) ? c : "%" + byte.toString(16).toUpperCase().padStart(2, "0");
    }
    return out;
  }

  // What the page subscribes to: the whole line, or with ?bench=NAME (again
  // for more) those benches only, for a line too large for one screen.
  function topics() {
    const names = new URLSearchParams(location.search).getAll("bench").filter((n) => n !== "");
    if (names.length === 0) return [ROOT + "/#"];
    return names.map((n) => ROOT + "/" + escapeLevel(n) + "/#");
  }

  function parseJson(text) {
    try {
      const v = JSON.parse(text);
      return v !== null && typeof v === "object" && !Array.isArray(v) ? v : null;
    } catch (e) {
      return null;
    }
  }

  function str(v) {
    return typeof v === "string" ? v : "";
  }

  function micros(v) {
    return typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0;
  }

  function clampModel(v) {
    if (!Number.isInteger(v) || v < 0) return 0;
    return Math.min(v, L.models.length - 1);
  }

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function two(n) {
    return String(n).padStart(2, "0");
  }

  function clockText(us) {
    const d = new Date(us / 1000);
    return (
      d.getFullYear() + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate()) + " " +
      two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds())
    );
  }

  function agoText(us) {
    // A bench's clock a little ahead of this one's is not a time to come.
    const s = Math.max(0, Date.now() - us / 1000) / 1000;
    if (s < 60) return s.toFixed(1) + " 秒前";
    if (s < 3600) return Math.floor(s / 60) + " 分 " + Math.floor(s % 60) + " 秒前";
    return Math.floor(s / 3600) + " 時間 " + Math.floor((s % 3600) / 60) + " 分前";
  }

  function nowUs() {
    return Date.now() * 1000;
  }

  // ---- the model of what the broker told

  function benchOf(level) {
    let b = benches.get(level);
    if (!b) {
      if (benches.size >= MAX_BENCHES) throw new Error("more than " + MAX_BENCHES + " benches");
      b = {
        level: level,
        name: unescapeLevel(level),
        status: "",
        offlineSinceUs: 0,
        heardUs: 0,
        allowSet: false,
        // The escaped levels of the units its info names; null until an
        // info came (a bench that publishes none shows what it publishes).
        named: null,
        units: new Map(),
        view: null,
      };
      benches.set(level, b);
      placeBench(b);
    }
    return b;
  }

  function unitOf(b, level) {
    let u = b.units.get(level);
    if (!u) {
      if (b.units.size >= MAX_UNITS) throw new Error("more than " + MAX_UNITS + " units on a bench");
      if (lineUnits >= MAX_LINE_UNITS) throw new Error("more than " + MAX_LINE_UNITS + " units");
      u = {
        bench: b,
        level: level,
        name: unescapeLevel(level),
        state: "",
        keyword: "",
        text: "",
        model: 0,
        sinceUs: 0,
        setAllowed: false,
        inputs: "",
        outputs: "",
        by: "",
        wanted: "",
        wantedUntil: 0,
        lastChangeUs: 0,
        dropped: 0,
        error: "",
        errorUntil: 0,
        test: null,
        view: null,
      };
      b.units.set(level, u);
      lineUnits += 1;
      placeUnit(u);
    }
    return u;
  }

  function heard(b, us) {
    if (us > b.heardUs) b.heardUs = us;
  }

  function touch(x) {
    dirty.add(x);
    if (!frameAsked) {
      frameAsked = true;
      requestAnimationFrame(render);
    }
  }

  function onStatus(b, text, retained) {
    if (text === "online") {
      b.status = "online";
      b.offlineSinceUs = 0;
    } else if (text === "offline") {
      // A will kept by the broker tells no time: the last thing heard from
      // the bench (which may come after the will) is the best there is. One
      // seen live is now.
      if (b.status !== "offline") b.offlineSinceUs = retained ? 0 : nowUs();
      b.status = "offline";
    } else {
      return;
    }
    b.units.forEach(touch);
    touch(b);
  }

  function onInfo(b, v) {
    b.allowSet = v.allow_set === true;
    const names = Array.isArray(v.units) ? v.units.slice(0, MAX_UNITS) : [];
    b.named = new Set(names.filter((n) => typeof n === "string" && n !== "").map(escapeLevel));
    heard(b, Date.parse(str(v.since)) * 1000 || 0);
    b.units.forEach(touch);
    touch(b);
  }

  function onState(u, v) {
    u.state = str(v.state);
    u.keyword = str(v.keyword);
    u.text = str(v.text);
    u.model = clampModel(v.model);
    u.sinceUs = micros(v.since_us);
    u.setAllowed = v.set_allowed === true;
    heard(u.bench, u.sinceUs);
  }

  function onInputs(u, v) {
    const bits = str(v.bits);
    if (!BITS.test(bits)) return false;
    const t = micros(v.time_us);
    // Edges are not kept by the broker: until one comes, the line the bits
    // came from is the last change known.
    if (bits !== u.inputs && t > u.lastChangeUs) u.lastChangeUs = t;
    u.inputs = bits;
    heard(u.bench, t);
    return true;
  }

  function onEdge(u, v) {
    const ch = v.channel;
    const t = micros(v.time_us);
    if (!Number.isInteger(ch) || ch < 1 || ch > L.channels || (v.level !== 0 && v.level !== 1)) {
      return false;
    }
    if (t > u.lastChangeUs) u.lastChangeUs = t;
    heard(u.bench, t);
    return true;
  }

  function onOutputs(u, v) {
    const bits = str(v.bits);
    if (!BITS.test(bits)) return false;
    u.outputs = bits;
    u.by = str(v.by);
    u.wanted = "";
    heard(u.bench, micros(v.time_us));
    return true;
  }

  function onError(u, v) {
    const code = str(v.error);
    u.error = ERROR_WORDS.get(code) || code;
    u.errorUntil = Date.now() + ERROR_SHOWN_MS;
    u.wanted = "";
    return true;
  }

  function onTest(u, v) {
    const outcome = str(v.outcome);
    if (!TEST_OUTCOMES.has(outcome)) return false;
    u.test = {
      name: str(v.test).slice(0, TEST_NAME_CHARS),
      outcome: outcome,
      us: Date.parse(str(v.time)) * 1000 || 0,
    };
    return true;
  }

  function forget(b, level) {
    const u = b.units.get(level);
    if (!u) return;
    b.units.delete(level);
    lineUnits -= 1;
    dirty.delete(u);
    if (u.view) u.view.root.remove();
    touch(b);
  }

  function onDropped(u, v) {
    u.dropped = Number.isInteger(v.edges_dropped) ? v.edges_dropped : u.dropped;
    return true;
  }

  const HANDLERS = new Map([
    ["state", onState],
    ["inputs", onInputs],
    ["edge", onEdge],
    ["outputs", onOutputs],
    ["error", onError],
    ["dropped", onDropped],
    ["test", onTest],
  ]);

  // One message that cannot be handled (whatever the reason) is counted and
  // shown; it never stops the next one.
  function onMessage(topic, payload, packet) {
    try {
      handleMessage(topic, payload, packet);
    } catch (e) {
      faults += 1;
      faultsEl.textContent = "処理できなかったメッセージ " + faults;
      faultsEl.title = String(topic).slice(0, 300) + ": " + String(e && e.message).slice(0, 300);
      console.warn("trelk line page: a message not handled:", topic, e);
    }
  }

  function handleMessage(topic, payload, packet) {
    const levels = topic.split("/");
    if (levels[0] !== ROOT || levels.length < 3 || levels.length > 4) return;
    if (!levels.slice(1).every((l) => LEVEL.test(l) && canonicalLevel(l))) return;
    const text = utf8.decode(payload);
    const b = benchOf(levels[1]);
    if (levels.length === 3) {
      if (levels[2] === "status") onStatus(b, text, packet.retain);
      else if (levels[2] === "info") {
        const v = parseJson(text);
        if (v) onInfo(b, v);
      }
      return;
    }
    const kind = levels[3];
    // An empty retained message clears a unit that is no longer served.
    if (kind === "state" && text === "") return forget(b, levels[2]);
    const handle = HANDLERS.get(kind);
    if (!handle) return;
    const v = parseJson(text);
    if (!v) return;
    const u = unitOf(b, levels[2]);
    if (handle(u, v) !== false) {
      touch(u);
      touch(b);
    }
  }

  // ---- what may be done

  function online(b) {
    return b.status === "online";
  }

  // The window's look of a state word, by own keys only.
  function lookOf(u) {
    return Object.prototype.hasOwnProperty.call(L.states, u.state) ? L.states[u.state] : null;
  }

  function normal(u) {
    const look = lookOf(u);
    return Boolean(look && look.normal);
  }

  // Only the units its bench's info names are the bench's now: one it no
  // longer serves is not shown as live.
  function named(u) {
    return u.bench.named === null || u.bench.named.has(u.level);
  }

  // Output lamps switch only where the bench lets them and the line is up:
  // an output switched blind on a grey lamp tells the operator nothing.
  function settable(u, ch) {
    return (
      client !== null && client.connected && online(u.bench) && u.bench.allowSet && named(u) &&
      u.setAllowed && normal(u) && BITS.test(u.outputs) && ch <= L.models[u.model].outputs
    );
  }

  function pending(u) {
    return u.wanted !== "" && Date.now() < u.wantedUntil;
  }

  function pressOutput(u, ch) {
    if (!settable(u, ch)) return;
    const base = pending(u) ? u.wanted : u.outputs;
    const i = ch - 1;
    const next = base.slice(0, i) + (base[i] === "1" ? "0" : "1") + base.slice(i + 1);
    u.wanted = next;
    u.wantedUntil = Date.now() + PENDING_MS;
    client.publish(ROOT + "/" + u.bench.level + "/" + u.level + "/outputs/set", next, {
      qos: 1,
      retain: false,
    });
    touch(u);
  }

  // ---- the page

  function placeSorted(parent, node, key, selector) {
    for (const other of parent.querySelectorAll(":scope > " + selector)) {
      if (collator.compare(key, other.dataset.sortKey) < 0) {
        parent.insertBefore(node, other);
        return;
      }
    }
    parent.appendChild(node);
  }

  function placeBench(b) {
    const root = el("section", "bench");
    root.dataset.bench = b.level;
    root.dataset.sortKey = b.name;
    const head = el("div", "bench-head");
    const name = el("span", "bench-name", b.name);
    const status = el("span", "bench-status");
    head.append(name, status);
    const units = el("div", "units");
    root.append(head, units);
    b.view = { root: root, status: status, units: units };
    placeSorted(lineEl, root, b.name, "section.bench");
  }

  function lamp(kind, ch) {
    const box = el("div", "lamp-box");
    const shape = el("div", "lamp " + kind);
    shape.dataset.channel = String(ch);
    const number = el("div", "lamp-number", two(ch));
    box.append(shape, number);
    return { box: box, shape: shape };
  }

  function lampRow(kind, heading, u) {
    const wrap = el("div", "group");
    wrap.append(el("div", "heading", heading));
    const panel = el("div", "lamps " + kind);
    const lamps = [];
    // Channel 8 at the left, channel 1 at the right, in two groups of four.
    for (let ch = L.channels; ch >= 1; --ch) {
      const l = lamp(kind, ch);
      if (ch === L.channels / 2) panel.append(el("div", "gap"));
      panel.append(l.box);
      lamps[ch - 1] = l.shape;
      if (kind === "output") {
        l.shape.addEventListener("click", () => pressOutput(u, ch));
        l.shape.addEventListener("keydown", (e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            pressOutput(u, ch);
          }
        });
      }
    }
    wrap.append(panel);
    return { wrap: wrap, lamps: lamps };
  }

  function placeUnit(u) {
    const root = el("article", "unit");
    root.dataset.port = u.level;
    root.dataset.sortKey = u.name;
    const head = el("div", "unit-head");
    const port = el("span", "port");
    port.append(el("span", "label", L.headings.port), el("span", "port-name", u.name));
    const model = el("span", "model");
    model.append(el("span", "label", L.headings.model), el("span", "model-name"));
    head.append(port, model);
    const lineHeading = el("div", "heading", L.headings.line);
    const panel = el("div", "panel");
    const hint = el("div", "hint");
    const reason = el("div", "reason");
    const inputs = lampRow("input", L.headings.input, u);
    const outputs = lampRow("output", L.headings.output, u);
    const foot = el("div", "unit-foot");
    const change = el("span", "change");
    const note = el("span", "note");
    foot.append(change, note);
    const test = el("div", "test");
    root.append(head, lineHeading, panel, hint, reason, inputs.wrap, outputs.wrap, foot, test);
    u.view = {
      root: root,
      model: model.lastChild,
      panel: panel,
      hint: hint,
      reason: reason,
      inputs: inputs.lamps,
      outputs: outputs.lamps,
      change: change,
      note: note,
      test: test,
    };
    placeSorted(u.bench.view.units, root, u.name, "article.unit");
  }

  function shown(u) {
    return named(u) && (!filterEl.checked || !online(u.bench) || !normal(u));
  }

  function renderUnit(u) {
    const v = u.view;
    const look = lookOf(u);
    const up = Boolean(look && look.normal);
    v.root.dataset.state = u.state;
    v.root.hidden = !shown(u);
    v.model.textContent = L.models[u.model].name;
    v.panel.textContent = u.state || "—";
    v.panel.style.backgroundColor = look ? look.panel : L.lamps.unused;
    v.panel.style.color = look ? look.font : L.text;
    v.hint.textContent = look ? look.hint : "";
    v.reason.textContent = up ? "" : u.text;
    v.panel.title = u.keyword ? u.keyword + ": " + u.text : u.text;
    const inUse = L.models[u.model];
    for (let ch = 1; ch <= L.channels; ++ch) {
      const i = v.inputs[ch - 1];
      const on = u.inputs[ch - 1] === "1";
      i.style.backgroundColor =
        up && ch <= inUse.inputs && u.inputs ? (on ? L.lamps.inputOn : L.lamps.inputOff) : L.lamps.unused;
      i.dataset.level = u.inputs ? u.inputs[ch - 1] : "";
      const o = v.outputs[ch - 1];
      // What the bench last sent, never what was only asked for.
      const bits = u.outputs;
      const lit = bits[ch - 1] === "1";
      o.style.backgroundColor =
        up && ch <= inUse.outputs && bits ? (lit ? L.lamps.outputOn : L.lamps.outputOff) : L.lamps.unused;
      o.dataset.level = bits ? bits[ch - 1] : "";
      const can = settable(u, ch);
      o.classList.toggle("settable", can);
      o.classList.toggle("pending", can && pending(u) && u.wanted[ch - 1] !== bits[ch - 1]);
      o.tabIndex = can ? 0 : -1;
      if (can) o.setAttribute("role", "button");
      else o.removeAttribute("role");
    }
    const t = u.test;
    v.test.dataset.outcome = t ? t.outcome : "";
    v.test.textContent = t
      ? "試験 " + TEST_OUTCOMES.get(t.outcome) + "　" + t.name + (t.us ? "　" + clockText(t.us) : "")
      : "";
    renderTimes(u);
  }

  function renderTimes(u) {
    const v = u.view;
    v.change.textContent = "最終変化 " + (u.lastChangeUs ? agoText(u.lastChangeUs) : "—");
    const notes = [];
    if (u.dropped > 0) notes.push("取りこぼし " + u.dropped);
    if (u.error && Date.now() < u.errorUntil) notes.push(u.error);
    v.note.textContent = notes.join("　");
  }

  function renderBench(b) {
    const v = b.view;
    v.root.classList.toggle("offline", b.status === "offline");
    v.root.dataset.status = b.status;
    if (b.status === "offline") {
      const since = b.offlineSinceUs || b.heardUs;
      v.status.textContent = "オフライン" + (since ? "（" + clockText(since) + " から）" : "");
    } else if (b.status === "online") {
      v.status.textContent = b.allowSet ? "オンライン（出力操作可）" : "オンライン";
    } else {
      v.status.textContent = "";
    }
    let any = false;
    b.units.forEach((u) => {
      if (shown(u)) any = true;
    });
    v.root.hidden = filterEl.checked && online(b) && !any;
  }

  function renderCounts() {
    let offline = 0;
    let units = 0;
    let faulty = 0;
    benches.forEach((b) => {
      if (b.status === "offline") offline += 1;
      b.units.forEach((u) => {
        if (!named(u)) return;
        units += 1;
        if (!normal(u)) faulty += 1;
      });
    });
    countsEl.textContent =
      "ベンチ " + benches.size + "（オフライン " + offline + "）　ユニット " + units +
      "（" + L.normal + "以外 " + faulty + "）";
    emptyEl.hidden = benches.size > 0;
  }

  function render() {
    frameAsked = false;
    const now = Array.from(dirty);
    dirty.clear();
    // As for messages: what one unit holds never keeps the others from view.
    const each = (f, x) => {
      try {
        f(x);
      } catch (e) {
        faults += 1;
        faultsEl.textContent = "処理できなかったメッセージ " + faults;
        console.warn("trelk line page: not drawn:", e);
      }
    };
    for (const x of now) if (x.units === undefined) each(renderUnit, x);
    for (const x of now) if (x.units !== undefined) each(renderBench, x);
    renderCounts();
  }

  function renderAll() {
    benches.forEach((b) => {
      b.units.forEach(touch);
      touch(b);
    });
  }

  function tick() {
    benches.forEach((b) =>
      b.units.forEach((u) => {
        if (u.wanted && !pending(u)) {
          u.wanted = "";
          touch(u);
        }
        if (!u.view.root.hidden) renderTimes(u);
      })
    );
  }

  function setBroker(state, text) {
    // Without the broker nothing on the page is live any more.
    lineEl.classList.toggle("stale", state !== "up");
    brokerEl.dataset.state = state;
    brokerEl.className = "broker-" + state;
    brokerEl.textContent = text;
  }

  // The brokers beside its own that the administrator lets the page speak
  // to: the ws:// and wss:// origins its security policy's connect-src
  // names (index.html; none as packed). A link cannot add one.
  function allowedOrigins() {
    const meta = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
    const policy = meta ? meta.getAttribute("content") : "";
    const allowed = new Set();
    for (const directive of policy.split(";")) {
      const words = directive.trim().split(/\s+/);
      if (words[0] !== "connect-src") continue;
      for (const w of words.slice(1)) {
        try {
          const u = new URL(w);
          if (u.protocol === "ws:" || u.protocol === "wss:") allowed.add(u.origin);
        } catch (e) {
          // 'self' and the like: not an origin.
        }
      }
    }
    return allowed;
  }

  // The page speaks to the broker that served it, on the same listener;
  // ?broker=ws://host:port/ names another only where the administrator
  // allows it (above). Anything else is refused: null with why.
  function brokerUrl() {
    const own = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/";
    const asked = new URLSearchParams(location.search).get("broker");
    if (asked === null || asked === "") return { url: own };
    let u = null;
    try {
      u = new URL(asked);
    } catch (e) {
      u = null;
    }
    // The MQTT library takes a user name and password in the address over
    // the operator's login, and ?clientId= over the page's own client ID (a
    // link naming a bench's ID would throw that bench off the broker): an
    // address with either, or any query, is refused.
    const bare = u !== null && u.username === "" && u.password === "" && u.search === "" &&
      u.hash === "" && !asked.includes("?") && !asked.includes("@");
    if (bare && new URL(own).origin === u.origin) return { url: u.href };
    if (bare && allowedOrigins().has(u.origin)) return { url: u.href };
    return { url: null, why: "許可されていないブローカーです: " + asked.slice(0, 200) };
  }

  // A password goes only inside TLS or to this machine, as serve's
  // credentials do: over ws:// across the network anybody on the way reads it.
  function loginInTheClear(url) {
    const u = new URL(url);
    if (u.protocol === "wss:") return false;
    const host = u.hostname.replace(/^\[|\]$/g, "");
    return !(host === "localhost" || host === "::1" || /^127\.\d+\.\d+\.\d+$/.test(host));
  }

  function connect() {
    if (client) client.end(true);
    client = null;
    const target = brokerUrl();
    if (target.url === null) {
      setBroker("down", target.why);
      return;
    }
    if (credentials && loginInTheClear(target.url)) {
      setBroker("down", "パスワードは暗号化されない接続では送りません（wss:// で開いてください）");
      return;
    }
    const options = {
      clean: true,
      reconnectPeriod: 2000,
      connectTimeout: 5000,
      clientId: "trelk-page-" + Math.random().toString(16).slice(2, 10),
      // The socket opens the address checked above as it is: the library
      // would build it anew from its own parse, which drops an IPv6
      // address's brackets ("ws://::1:9001/", no connection ever).
      transformWsUrl: () => target.url,
    };
    if (credentials) {
      options.username = credentials.user;
      options.password = credentials.password;
    }
    setBroker("down", "ブローカー接続中…");
    const c = mqtt.connect(target.url, options);
    client = c;
    // Why the broker ended the last attempt: the close that follows keeps it.
    let refusal = "";
    c.on("connect", () => {
      if (client !== c) return;
      refusal = "";
      setBroker("up", "ブローカー接続");
      // Clicks of an earlier session are answered or lost by now.
      benches.forEach((b) => b.units.forEach((u) => (u.wanted = "")));
      c.subscribe(topics(), { qos: 1 });
      renderAll();
    });
    c.on("close", () => {
      if (client !== c) return;
      setBroker("down", refusal || "ブローカー接続断");
      renderAll();
    });
    c.on("error", (e) => {
      if (client !== c) return;
      const code = e && e.code;
      // A refused login (4 bad user name or password, 5 not authorized;
      // MQTT 5's 134 and 135) stays told, and a password is not sent again
      // every two seconds: the operator logs in anew. Anonymous, the page
      // goes on asking (the broker may let it look later).
      if (code === 4 || code === 5 || code === 134 || code === 135) {
        refusal = "ブローカー接続断: " + (String(e.message || "").slice(0, 200) || "Not authorized");
        if (credentials) c.end(true);
      } else {
        refusal = "ブローカー接続断: " + String(e && e.message).slice(0, 200);
      }
      setBroker("down", refusal);
    });
    c.on("message", onMessage);
  }

  filterEl.addEventListener("change", renderAll);
  document.getElementById("login").addEventListener("submit", (e) => {
    e.preventDefault();
    const user = document.getElementById("user").value;
    credentials = user ? { user: user, password: document.getElementById("password").value } : null;
    connect();
  });
  setInterval(tick, TICK_MS);
  connect();
})();
