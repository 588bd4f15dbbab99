// The dashboard: reads the session once, then follows the server's event stream. Messages only change
// the page's state; drawing happens once per animation frame, so a burst of events costs one redraw.
'use strict';

(function () {
  const token = new URLSearchParams(location.search).get('token') || '';
  const $ = (id) => document.getElementById(id);

  // How much the page keeps: the timeline's memory, its rows on screen, the sent texts listed.
  const MAX_EVENTS = 20000;
  const MAX_ROWS = 1500;
  const MAX_SENT = 200;
  const MAX_POINTS = 50000;
  // Old entries go in steps, so a long session does not move a whole array for every new event.
  const TRIM_STEP = 2000;
  // A pressure reading starts a new cuff cycle (no line from the previous one) when it rises after the
  // decoder has told that a cycle went below diastolic (the cuff pumped up again), or when it comes this
  // long after the previous reading.
  const CYCLE_GAP_S = 2;

  const EV_PRESSURE_READING = 1100;
  const EV_PRESSURE_CYCLE = 1116;
  const EV_ERROR_LOGGED = 1147;
  const EV_LINK_UP = 1145;
  const EV_LINK_LOST = 1058;
  // The pulse sites as lanes, bottom to top: Korvan's four sites, Pelidor's one pulse state.
  const PULSE_LANES = {
    Korvan: [[1060, 'site 0'], [1059, 'site 1'], [1101, 'site 2'], [1103, 'site 3']],
    Pelidor: [[1104, 'pulse']],
  };
  // The decoder's limits until the host sets others (a model without a decoder has none: no lines until a
  // blood-pressure text is sent).
  const DEFAULT_SYSTOLIC = 100;
  const DEFAULT_DIASTOLIC = 80;

  const state = {
    session: null,
    clockBase: 0,       // session seconds at clockAt
    clockAt: 0,         // performance.now() in ms when clockBase was told
    helloAt: Infinity,  // the session time the stream opened at
    link: { state: 'starting', since: 0 },
    version: '',
    lastSeq: 0,
    events: [],
    pending: [],        // events not yet drawn in the timeline
    names: new Map(),   // name -> count
    hidden: new Set(),  // names filtered out
    textFilter: [],
    sent: [],
    sentPending: [],
    dropped: null,
    stream: 'connecting',
    bp: { sys: DEFAULT_SYSTOLIC, dia: DEFAULT_DIASTOLIC, n: 0 },
    pressure: { x: [], r: [], sys: [], dia: [], lastReadingT: -Infinity, lastReading: 0, cycleEnded: false,
      max: 0 },
    pulse: { lanes: [], byCode: new Map(), x: [], y: [], current: [] },
    rate: { x: [], y: [], max: 0 },
    view: { mode: 'all', min: 0, max: 0 },
    dirty: { status: true, timeline: false, rebuild: false, names: false, sent: false, plots: true },
  };

  // A message whose fields are not what the protocol says is skipped whole, never half drawn.
  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
  const isText = (v) => typeof v === 'string';

  // ---- the clock: the session's seconds, from the server's "now" and the page's monotonic clock
  function setClock(now, at) {
    state.clockBase = now;
    state.clockAt = at === undefined ? performance.now() : at;
  }
  // The session, with the clock taken from its "now" at the middle of the request's round trip (within
  // half of it, well under a millisecond on one machine).
  async function fetchSession() {
    const sentAt = performance.now();
    const s = await api('GET', '/api/session');
    if (s && s.ok !== false && isNum(s.now)) setClock(s.now, (sentAt + performance.now()) / 2);
    return s;
  }
  function sessionNow() {
    return state.clockBase + (performance.now() - state.clockAt) / 1000;
  }

  // ---- requests
  async function api(method, path, body) {
    const init = { method, headers: { 'X-Cuif-Token': token }, cache: 'no-store' };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    let res;
    try {
      res = await fetch(path, init);
    } catch (e) {
      return { ok: false, reason: 'the server did not answer (' + e.message + ')' };
    }
    let json = null;
    try {
      json = await res.json();
    } catch (e) {
      return { ok: false, reason: 'HTTP ' + res.status + ' without a JSON answer' };
    }
    if (!res.ok && json && json.ok === undefined) json.ok = false;
    if (!res.ok && json && !json.reason) json.reason = 'HTTP ' + res.status;
    return json;
  }

  // ---- drawing, batched per animation frame (a timer stands in when the page is hidden)
  let frameQueued = false;
  let frameAskedAt = 0;
  function schedule() {
    if (frameQueued) return;
    frameQueued = true;
    frameAskedAt = performance.now();
    requestAnimationFrame(draw);
  }
  setInterval(() => {
    if (frameQueued && performance.now() - frameAskedAt > 100) draw();
  }, 50);
  // The clock texts and a growing time axis move without events.
  setInterval(() => {
    state.dirty.status = true;
    state.dirty.plots = true;
    schedule();
  }, 250);

  // How long events wait for their frame, the last few hundred (for a person at the console, and the test).
  // lagsMs: from a message's arrival to its frame; eventMs: from the event's own time (when the server took
  // it from the library, on the session's clock) to its frame, for live events only.
  const stats = { lagsMs: [], eventMs: [], frames: 0 };
  let liveTimes = [];
  window.cuifStats = stats;
  let waitingSince = 0;
  function draw() {
    if (!frameQueued) return;
    frameQueued = false;
    const d = state.dirty;
    const drawnAt = performance.now();
    if (d.status) drawStatus();
    if (d.names) drawNames();
    if (d.rebuild) rebuildTimeline();
    else if (d.timeline) appendTimeline();
    if (d.sent) drawSent();
    if (d.plots) drawPlots();
    ++stats.frames;
    if (waitingSince) {
      stats.lagsMs.push(drawnAt - waitingSince);
      if (stats.lagsMs.length > 512) stats.lagsMs.splice(0, 256);
      waitingSince = 0;
    }
    if (liveTimes.length) {
      const now = sessionNow();
      for (const t of liveTimes) stats.eventMs.push((now - t) * 1000);
      if (stats.eventMs.length > 512) stats.eventMs.splice(0, stats.eventMs.length - 256);
      liveTimes = [];
    }
    state.dirty = { status: false, timeline: false, rebuild: false, names: false, sent: false, plots: false };
  }

  // ---- the status line
  function secondsText(s) {
    if (!isFinite(s) || s < 0) s = 0;
    if (s < 60) return s.toFixed(1) + ' s';
    const m = Math.floor(s / 60);
    if (m < 60) return m + ' min ' + Math.floor(s % 60) + ' s';
    return Math.floor(m / 60) + ' h ' + (m % 60) + ' min';
  }
  function drawStatus() {
    if (!state.session) return;
    const now = sessionNow();
    const link = $('link');
    link.textContent = state.link.state;
    link.dataset.state = state.link.state;
    $('link-since').textContent = 'for ' + secondsText(now - state.link.since);
    $('cu-version').textContent = state.version || '(not told yet)';
    $('session-time').textContent = secondsText(now);
    const stream = $('stream');
    stream.textContent = state.stream;
    stream.dataset.state = state.stream === 'live' ? 'up' : 'lost';
    if (state.dropped) {
      $('dropped-box').hidden = false;
      $('dropped').textContent = String(state.dropped.total);
      $('dropped').title = state.dropped.total + ' updates lost on the server for this page, the oldest first (' +
          state.dropped.count + ' in the last drop)';
    }
    $('event-count').textContent = String(state.events.length ? state.events[state.events.length - 1].seq : 0);
  }

  // ---- the event timeline
  function shown(ev) {
    if (state.hidden.has(ev.name)) return false;
    if (state.textFilter.length === 0) return true;
    const n = ev.name.toLowerCase();
    return state.textFilter.some((f) => n.includes(f));
  }
  function rowOf(ev) {
    const tr = document.createElement('tr');
    tr.dataset.seq = ev.seq;
    tr.dataset.code = ev.code;
    if (ev.code === EV_ERROR_LOGGED) tr.className = 'error';
    const cells = [ev.seq, ev.t.toFixed(3), ev.code, ev.name, ev.value, ev.logged || ''];
    for (const c of cells) {
      const td = document.createElement('td');
      td.textContent = String(c);
      tr.appendChild(td);
    }
    return tr;
  }
  const scroller = () => $('timeline-scroll');
  function atBottom() {
    const s = scroller();
    return s.scrollHeight - s.scrollTop - s.clientHeight < 40;
  }
  function appendTimeline() {
    const follow = atBottom();
    const body = $('timeline').tBodies[0];
    const frag = document.createDocumentFragment();
    // A burst larger than the table builds only the rows that stay.
    const fresh = state.pending.filter(shown).slice(-MAX_ROWS);
    for (const ev of fresh) frag.appendChild(rowOf(ev));
    state.pending = [];
    body.appendChild(frag);
    while (body.rows.length > MAX_ROWS) body.deleteRow(0);
    if (follow) scroller().scrollTop = scroller().scrollHeight;
  }
  function rebuildTimeline() {
    const body = $('timeline').tBodies[0];
    const rows = [];
    for (let i = state.events.length - 1; i >= 0 && rows.length < MAX_ROWS; --i) {
      if (shown(state.events[i])) rows.push(state.events[i]);
    }
    const frag = document.createDocumentFragment();
    for (let i = rows.length - 1; i >= 0; --i) frag.appendChild(rowOf(rows[i]));
    body.replaceChildren(frag);
    state.pending = [];
    scroller().scrollTop = scroller().scrollHeight;
  }
  function drawNames() {
    const box = $('filter-names');
    for (const [name, count] of state.names) {
      let chip = box.querySelector('label[data-name="' + CSS.escape(name) + '"]');
      if (!chip) {
        chip = document.createElement('label');
        chip.dataset.name = name;
        const cb = document.createElement('input');
        cb.type = 'checkbox';
        cb.checked = !state.hidden.has(name);
        cb.addEventListener('change', () => {
          if (cb.checked) state.hidden.delete(name);
          else state.hidden.add(name);
          state.dirty.rebuild = true;
          schedule();
        });
        const text = document.createElement('span');
        text.textContent = name;
        const n = document.createElement('span');
        n.className = 'count';
        chip.append(cb, text, n);
        box.appendChild(chip);
      }
      chip.querySelector('.count').textContent = String(count);
      chip.querySelector('input').checked = !state.hidden.has(name);
    }
  }
  $('filter-text').addEventListener('input', (e) => {
    state.textFilter = e.target.value.split(',').map((s) => s.trim().toLowerCase()).filter((s) => s);
    state.dirty.rebuild = true;
    schedule();
  });
  $('filter-none').addEventListener('click', () => {
    for (const name of state.names.keys()) state.hidden.add(name);
    state.dirty.rebuild = state.dirty.names = true;
    schedule();
  });
  $('filter-all').addEventListener('click', () => {
    state.hidden.clear();
    state.dirty.rebuild = state.dirty.names = true;
    schedule();
  });

  // ---- the texts sent to the CU, and the blood pressure they set (the server reads the texts: a page
  // that comes late is told the values in force before the events it is sent again)
  function noteSetPressure(d) {
    const bp = state.bp;
    if (d.n <= bp.n) return;  // a reconnected stream tells its kept changes again
    bp.n = d.n;
    bp.sys = d.systolic;
    bp.dia = d.diastolic;
    pushPressurePoint(d.t, undefined);
  }
  function drawSent() {
    const list = $('sent');
    const frag = document.createDocumentFragment();
    for (const s of state.sentPending) {
      const li = document.createElement('li');
      li.textContent = s.t.toFixed(3) + '  ' + s.text;
      frag.prepend(li);
    }
    state.sentPending = [];
    list.prepend(frag);
    while (list.children.length > MAX_SENT) list.lastChild.remove();
  }

  // ---- plot data
  function clampT(xs, t) {
    // Times come from one clock but through two paths (events, sent texts): keep the axis in order.
    return xs.length && t < xs[xs.length - 1] ? xs[xs.length - 1] : t;
  }
  function trim(obj, keys) {
    if (obj[keys[0]].length <= MAX_POINTS + TRIM_STEP) return;
    const cut = obj[keys[0]].length - MAX_POINTS;
    for (const k of keys) obj[k].splice(0, cut);
  }
  // A reading, or undefined where only the set values change: uPlot joins the line across undefined and
  // breaks it at null, which marks the start of a new cuff cycle.
  function pushPressurePoint(t, reading) {
    const p = state.pressure;
    t = clampT(p.x, t);
    if (reading !== undefined) {
      const pumped = p.cycleEnded && reading > p.lastReading;
      if ((pumped || t - p.lastReadingT > CYCLE_GAP_S) && p.x.length) {
        // A break in the line between two cuff cycles, from the last reading on: set-value points since
        // then would otherwise carry the line across.
        for (let i = p.r.length - 1; i >= 0 && p.r[i] === undefined; --i) p.r[i] = null;
        p.x.push(t);
        p.r.push(null);
        p.sys.push(state.bp.sys);
        p.dia.push(state.bp.dia);
      }
      if (pumped) p.cycleEnded = false;
      p.lastReadingT = t;
      p.lastReading = reading;
      p.max = Math.max(p.max, reading);
    }
    p.x.push(t);
    p.r.push(reading);
    p.sys.push(state.bp.sys);
    p.dia.push(state.bp.dia);
    trim(p, ['x', 'r', 'sys', 'dia']);
    state.dirty.plots = true;
  }
  // A lane is a band: a thin line while the site is off, a filled block while it is on.
  function laneY(i, on) {
    return i + (on ? 0.75 : 0.05);
  }
  function notePulse(ev) {
    const lane = state.pulse.byCode.get(ev.code);
    if (lane === undefined) return;
    const p = state.pulse;
    p.current[lane] = ev.value ? 1 : 0;
    p.x.push(clampT(p.x, ev.t));
    p.lanes.forEach((_, i) => p.y[i].push(laneY(i, p.current[i])));
    if (p.x.length > MAX_POINTS + TRIM_STEP) {
      p.x.splice(0, p.x.length - MAX_POINTS);
      for (const y of p.y) y.splice(0, y.length - MAX_POINTS);
    }
    state.dirty.plots = true;
  }
  function noteRate(m) {
    const r = state.rate;
    r.x.push(clampT(r.x, m.t));
    r.y.push(m.in);
    r.max = Math.max(r.max, m.in);
    trim(r, ['x', 'y']);
    state.dirty.plots = true;
  }

  // ---- the plots: three uPlot charts on one time axis, zoomed together
  const plots = {};
  function viewRange() {
    const now = Math.max(sessionNow(), 1);
    const v = state.view;
    if (v.mode === 'zoom') return [v.min, v.max];
    if (v.mode === 'last') return [Math.max(0, now - 60), Math.max(now, 60)];
    return [0, Math.max(now, 10)];
  }
  function zoomText() {
    const v = state.view;
    if (v.mode === 'zoom') return 'zoomed to ' + v.min.toFixed(1) + ' – ' + v.max.toFixed(1) + ' s (double-click: all)';
    if (v.mode === 'last') return 'following the last 60 s';
    return 'the whole session; drag across a plot to zoom';
  }
  function setView(mode, min, max) {
    state.view = { mode, min: min || 0, max: max || 0 };
    $('zoom-state').textContent = zoomText();
    state.dirty.plots = true;
    schedule();
  }
  function timeAxis() {
    return {
      scale: 'x',
      values: (u, vals) => vals.map((v) => (v >= 60 ? Math.floor(v / 60) + ':' + String(Math.floor(v % 60)).padStart(2, '0') : v + ' s')),
    };
  }
  function plotWidth(el) {
    return Math.max(300, el.clientWidth - 8);
  }
  function makePlot(el, opts, data) {
    const u = new uPlot(Object.assign({
      width: plotWidth(el),
      legend: { show: false },
      cursor: {
        sync: { key: 'cuif', setSeries: false },
        drag: { x: true, y: false, setScale: false },
      },
      hooks: {
        setSelect: [(self) => {
          if (self.select.width < 4) return;
          const min = self.posToVal(self.select.left, 'x');
          const max = self.posToVal(self.select.left + self.select.width, 'x');
          self.setSelect({ left: 0, width: 0, top: 0, height: 0 }, false);
          setView('zoom', min, max);
        }],
      },
    }, opts), data, el);
    u.over.addEventListener('dblclick', () => setView('all'));
    return u;
  }
  function xScale() {
    return { time: false, range: () => viewRange() };
  }
  function initPlots() {
    const steps = uPlot.paths && uPlot.paths.stepped ? uPlot.paths.stepped({ align: 1 }) : undefined;
    const pressureEl = $('plot-pressure');
    plots.pressure = makePlot(pressureEl, {
      height: 200,
      scales: { x: xScale(), y: { range: () => [0, Math.max(200, state.pressure.max + 10, (state.bp.sys || 0) + 10)] } },
      axes: [timeAxis(), { label: 'mmHg', size: 50 }],
      series: [
        {},
        { label: 'reading', stroke: '#1f6fd1', width: 1.5, points: { show: true, size: 5, fill: '#1f6fd1' }, spanGaps: false },
        { label: 'set systolic', stroke: '#d13b1f', width: 1.5, dash: [6, 4], points: { show: false }, paths: steps, spanGaps: true },
        { label: 'set diastolic', stroke: '#e09a00', width: 1.5, dash: [6, 4], points: { show: false }, paths: steps, spanGaps: true },
      ],
    }, [[], [], [], []]);

    const lanes = state.pulse.lanes;
    const pulseEl = $('plot-pulse');
    const colors = ['#2e8b57', '#6a5acd', '#c71585', '#008b8b'];
    plots.pulse = makePlot(pulseEl, {
      height: 40 + 30 * Math.max(lanes.length, 1),
      scales: { x: xScale(), y: { range: () => [-0.2, Math.max(lanes.length, 1)] } },
      axes: [timeAxis(), {
        size: 60,
        splits: () => lanes.map((_, i) => i + 0.4),
        values: () => lanes.map((l) => l[1]),
        grid: { show: false },
      }],
      series: [{}].concat(lanes.map((l, i) => ({
        label: l[1], stroke: colors[i % colors.length], fill: colors[i % colors.length] + '55', fillTo: i, width: 1.5,
        paths: steps, points: { show: false }, spanGaps: true,
      }))),
    }, [[]].concat(lanes.map(() => [])));
    if (lanes.length === 0) pulseEl.querySelector('h2').textContent = 'Pulse sites (none decoded for this model)';

    const rateEl = $('plot-rate');
    plots.rate = makePlot(rateEl, {
      height: 130,
      scales: { x: xScale(), y: { range: () => [0, Math.max(10, state.rate.max * 1.15)] } },
      axes: [timeAxis(), { size: 50 }],
      series: [{}, { label: 'messages/s', stroke: '#555', fill: 'rgba(85,85,85,0.15)', width: 1, paths: steps, points: { show: false } }],
    }, [[], []]);

    window.addEventListener('resize', () => {
      for (const [k, u] of Object.entries(plots)) {
        u.setSize({ width: plotWidth($('plot-' + k)), height: u.height });
      }
    });
    // The test and the curious reach the drawn data here.
    window.cuifPlots = plots;
  }
  function drawPlots() {
    if (!plots.pressure) return;
    const now = sessionNow();
    const p = state.pressure;
    // Each series runs to the present, so the set lines are seen before any reading.
    const tail = (xs) => Math.max(now, xs.length ? xs[xs.length - 1] : 0);
    // The set values in force from the start: the decoder's defaults until a blood-pressure text is sent.
    const sys0 = state.bp.sys0;
    const dia0 = state.bp.dia0;
    const px = [0].concat(p.x, [tail(p.x)]);
    plots.pressure.setData([px, [undefined].concat(p.r, [undefined]), [sys0].concat(p.sys, [state.bp.sys]),
      [dia0].concat(p.dia, [state.bp.dia])]);
    const q = state.pulse;
    const qx = [0].concat(q.x, [tail(q.x)]);
    plots.pulse.setData([qx].concat(q.y.map((y, i) => [laneY(i, false)].concat(y, [laneY(i, q.current[i])]))));
    const r = state.rate;
    plots.rate.setData([r.x.slice(), r.y.slice()]);
  }
  $('zoom-all').addEventListener('click', () => setView('all'));
  $('zoom-60').addEventListener('click', () => setView('last'));

  // ---- the stream
  function onEvent(ev) {
    if (!isNum(ev.seq) || !isNum(ev.t) || !isNum(ev.code) || !isNum(ev.value)) return;
    if (!isText(ev.name)) ev.name = 'unknown';
    if (ev.logged !== undefined && !isText(ev.logged)) ev.logged = String(ev.logged);
    if (ev.seq <= state.lastSeq) return;  // a reconnected stream sends its recent events again
    state.lastSeq = ev.seq;
    if (!waitingSince) waitingSince = performance.now();
    if (ev.t >= state.helloAt) liveTimes.push(ev.t);
    state.events.push(ev);
    state.pending.push(ev);
    if (state.events.length > MAX_EVENTS + TRIM_STEP) state.events.splice(0, state.events.length - MAX_EVENTS);
    state.names.set(ev.name, (state.names.get(ev.name) || 0) + 1);
    state.dirty.timeline = state.dirty.names = state.dirty.status = true;
    if (ev.code === EV_PRESSURE_READING) pushPressurePoint(ev.t, ev.value);
    if (ev.code === EV_PRESSURE_CYCLE) state.pressure.cycleEnded = true;
    notePulse(ev);
    // The link's own events tell its state too, should its message come late.
    if (ev.code === EV_LINK_UP && ev.value === 0 && (state.link.state !== 'up' || state.link.since < ev.t - 1)) {
      noteLink({ state: 'up', since: ev.t });
    } else if (ev.code === EV_LINK_LOST && state.link.state === 'up') {
      noteLink({ state: 'lost', since: ev.t });
    }
  }
  function noteLink(link) {
    if (!isText(link.state) || !isNum(link.since)) return;
    state.link = { state: link.state, since: link.since };
    state.linkTold = true;
    state.dirty.status = true;
  }
  // A stream (re)opened: the link and the version as they are now, in case their messages came before.
  async function refreshSession() {
    state.linkTold = false;
    const s = await fetchSession();
    if (!s || s.ok === false) return;
    if (!state.linkTold && s.link) state.link = s.link;
    if (s.cuVersion) state.version = s.cuVersion;
    state.dirty.status = true;
    schedule();
  }
  function connect() {
    const es = new EventSource('/api/stream?token=' + encodeURIComponent(token));
    const on = (kind, fn) => es.addEventListener(kind, (m) => {
      let data;
      try {
        data = JSON.parse(m.data);
      } catch (e) {
        return;  // a line we cannot read is not drawn
      }
      if (data === null || typeof data !== 'object') return;
      fn(data);
      schedule();
    });
    es.onopen = () => {
      showNotice('');
      refreshSession();
      state.stream = 'live';
      state.dirty.status = true;
      schedule();
    };
    es.onerror = () => {
      state.stream = es.readyState === EventSource.CLOSED ? 'closed' : 'reconnecting';
      // A stream refused outright is not tried again by the browser (the server allows 32 pages at once).
      if (es.readyState === EventSource.CLOSED) {
        showNotice('The server refused or ended the event stream (has it stopped, or are too many pages open?): ' +
            'reload the page to try again.');
      }
      state.dirty.status = true;
      schedule();
    };
    on('hello', (d) => {
      if (!isNum(d.now)) return;
      state.helloAt = d.now;  // the events sent before are the stream's history, not live
      state.dirty.status = true;
    });
    on('event', onEvent);
    on('link', noteLink);
    on('version', (d) => {
      if (!isText(d.text)) return;
      state.version = d.text;
      state.dirty.status = true;
    });
    on('sent', (d) => {
      if (!isNum(d.t) || !isText(d.text)) return;
      // One report may carry several texts: each is listed on its own.
      const texts = String(d.text).split('#').filter((s) => s).map((s) => s + '#');
      for (const text of texts) {
        state.sent.push({ t: d.t, text });
        state.sentPending.push({ t: d.t, text });
      }
      if (state.sent.length > MAX_SENT) state.sent.splice(0, state.sent.length - MAX_SENT);
      if (state.sentPending.length > MAX_SENT) state.sentPending.splice(0, state.sentPending.length - MAX_SENT);
      state.dirty.sent = true;
    });
    on('setpressure', (d) => {
      if (isNum(d.n) && isNum(d.t) && isNum(d.systolic) && isNum(d.diastolic)) noteSetPressure(d);
    });
    on('rate', (d) => {
      if (isNum(d.t) && isNum(d.in)) noteRate(d);
    });
    on('dropped', (d) => {
      if (!isNum(d.count) || !isNum(d.total)) return;
      state.dropped = d;
      state.dirty.status = true;
    });
  }

  // ---- the command panel: a form per command, a field per argument, checked as the tool checks them
  const INT32_MIN = -2147483648;
  const INT32_MAX = 2147483647;
  function parseInteger(text, lo, hi) {
    // Decimal, or hexadecimal with 0x; never octal, so 080 is eighty.
    const m = /^([+-]?)(0[xX][0-9a-fA-F]+|[0-9]+)$/.exec(text);
    if (!m) return null;
    const v = (m[1] === '-' ? -1 : 1) * Number(m[2]);
    return Number.isSafeInteger(v) && v >= lo && v <= hi ? v : null;
  }
  const YES = ['1', 'true', 'on', 'yes'];
  const NO = ['0', 'false', 'off', 'no'];
  function parseBool(text) {
    const t = text.toLowerCase();
    if (YES.includes(t)) return true;
    if (NO.includes(t)) return false;
    return null;
  }
  function parseDouble(text) {
    if (!/^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(text)) return null;
    const v = Number(text.trim());
    return Number.isFinite(v) ? v : null;
  }
  // One argument: its JSON value when the field is good, else null and the reason.
  function checkArg(command, k, type, text) {
    const where = command + ' argument ' + (k + 1) + ': "' + text + '" ';
    switch (type) {
      case 'int': {
        const v = parseInteger(text, INT32_MIN, INT32_MAX);
        return v === null ? { why: where + 'is not a 32-bit integer' } : { value: v };
      }
      case 'double': {
        const v = parseDouble(text);
        return v === null ? { why: where + 'is not a number' } : { value: v };
      }
      case 'bool': {
        const v = parseBool(text);
        return v === null ? { why: where + 'is not a bool (0/1, true/false, on/off)' } : { value: v };
      }
      default:
        return { value: text };
    }
  }
  function field(type, placeholder) {
    const input = document.createElement('input');
    input.type = 'text';
    input.className = 'arg mono';
    input.placeholder = placeholder;
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.dataset.type = type;
    if (type === 'int' || type === 'double') input.inputMode = type === 'int' ? 'numeric' : 'decimal';
    return input;
  }
  function showResult(out, answer, okText) {
    out.textContent = answer.ok ? okText(answer) : answer.reason || 'refused';
    out.className = 'result ' + (answer.ok ? 'ok' : 'refused');
  }
  function commandForm(cmd) {
    const form = document.createElement('form');
    form.className = 'command';
    form.dataset.name = cmd.name;
    const head = document.createElement('div');
    head.className = 'head';
    const name = document.createElement('b');
    name.textContent = cmd.name;
    const tpl = document.createElement('span');
    tpl.className = 'mono dim';
    tpl.textContent = cmd.template + '#';
    tpl.title = 'id ' + cmd.id;
    head.append(name, ' ', tpl);
    const row = document.createElement('div');
    row.className = 'row';
    const inputs = cmd.args.map((type, k) => field(type, '<arg' + k + '> ' + type));
    const send = document.createElement('button');
    send.type = 'submit';
    send.textContent = 'send';
    const out = document.createElement('output');
    out.className = 'result';
    row.append(...inputs, send);
    form.append(head, row, out);
    inputs.forEach((input, k) => input.addEventListener('input', () => {
      const c = checkArg(cmd.name, k, cmd.args[k], input.value);
      input.classList.toggle('bad', !!c.why && input.value !== '');
      input.title = c.why || '';
    }));
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      // A field that fails the check goes as its text, so the server's reason is the one shown.
      const args = inputs.map((input, k) => {
        const c = checkArg(cmd.name, k, cmd.args[k], input.value);
        return c.why ? input.value : c.value;
      });
      out.textContent = '…';
      out.className = 'result';
      const answer = await api('POST', '/api/command', { name: cmd.name, args });
      showResult(out, answer, (a) => 'queued' + (a.id !== undefined ? ' (id ' + a.id + ')' : ''));
    });
    return form;
  }
  const PARAM_RANGE = {
    int: [INT32_MIN, INT32_MAX], long: [INT32_MIN, INT32_MAX], short: [-32768, 32767], 'unsigned char': [0, 255],
  };
  function methodForm(m) {
    const form = document.createElement('form');
    form.className = 'command method';
    form.dataset.name = m.name;
    const head = document.createElement('div');
    head.className = 'head';
    const name = document.createElement('b');
    name.textContent = m.name;
    const sig = document.createElement('span');
    sig.className = 'mono dim';
    sig.textContent = '(' + m.params.join(', ') + (m.flag ? (m.params.length ? ', ' : '') + 'flag' : '') + ')';
    head.append(name, ' ', sig);
    const row = document.createElement('div');
    row.className = 'row';
    const inputs = m.params.map((p, k) => field(p, 'A' + (k + 1) + ' ' + p));
    const call = document.createElement('button');
    call.type = 'submit';
    call.textContent = 'call';
    const out = document.createElement('output');
    out.className = 'result';
    row.append(...inputs, call);
    form.append(head, row, out);
    const check = (k, text) => {
      const range = PARAM_RANGE[m.params[k]] || [INT32_MIN, INT32_MAX];
      let v = parseInteger(text, range[0], range[1]);
      if (v === null && m.params[k] === 'short' && parseBool(text) !== null) v = parseBool(text) ? -1 : 0;
      return v === null
        ? { why: m.name + ' argument ' + (k + 1) + ': "' + text + '" is not a ' + m.params[k] + ' (' + range[0] + ' to ' + range[1] + ')' }
        : { value: v };
    };
    inputs.forEach((input, k) => input.addEventListener('input', () => {
      const c = check(k, input.value);
      input.classList.toggle('bad', !!c.why && input.value !== '');
      input.title = c.why || '';
    }));
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const checked = inputs.map((input, k) => check(k, input.value));
      const bad = checked.find((c) => c.why);
      if (bad) {
        showResult(out, { ok: false, reason: bad.why });
        return;
      }
      out.textContent = '…';
      out.className = 'result';
      const answer = await api('POST', '/api/method', { name: m.name, args: checked.map((c) => c.value) });
      showResult(out, answer, (a) => {
        let s = 'result ' + a.result;
        for (const [k, v] of Object.entries(a.outputs || {})) s += ', ' + k + ' ' + v;
        if (a.text) s += ', "' + a.text + '"';
        return s;
      });
    });
    return form;
  }
  function listFilter(inputId, boxId) {
    $(inputId).addEventListener('input', (e) => {
      const f = e.target.value.trim().toLowerCase();
      for (const form of $(boxId).children) form.hidden = f !== '' && !form.dataset.name.toLowerCase().includes(f);
    });
  }
  function buildControls(s) {
    const cmds = $('commands');
    for (const c of s.commands || []) cmds.appendChild(commandForm(c));
    if (!cmds.children.length) cmds.textContent = 'The definition file defines no command.';
    const methods = $('methods');
    for (const m of s.methods || []) methods.appendChild(methodForm(m));
    $('methods-note').textContent = (s.methods || []).length
      ? 'of the ' + s.model + ' impersonator'
      : 'none: the model "' + s.model + '" has no impersonator';
    listFilter('command-filter', 'commands');
    listFilter('method-filter', 'methods');
  }
  $('raw-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const out = $('raw-result');
    out.textContent = '…';
    out.className = 'result';
    const answer = await api('POST', '/api/raw', { text: $('raw-text').value });
    showResult(out, answer, () => 'queued');
  });

  function showNotice(text) {
    $('notice').textContent = text;
    $('notice').hidden = !text;
  }

  // ---- start
  async function start() {
    $('record').href = '/api/trace?token=' + encodeURIComponent(token);
    setView('all');
    const s = await fetchSession();
    if (!s || s.ok === false) {
      document.body.classList.add('failed');
      $('model').textContent = '(none)';
      $('link').textContent = 'unknown';
      $('stream').textContent = 'not opened';
      showNotice('The server gave this page no session: ' + ((s && s.reason) || 'no answer') +
          '. Open the address that cuifctl serve printed: it carries the token.');
      return;
    }
    state.session = s;
    state.link = s.link || state.link;
    state.version = s.cuVersion || '';
    $('model').textContent = s.model;
    document.title = s.model + ' · cuifctl serve';
    const decoded = Object.prototype.hasOwnProperty.call(PULSE_LANES, s.model);
    const lanes = decoded ? PULSE_LANES[s.model] : [];
    if (!decoded) state.bp.sys = state.bp.dia = null;
    state.bp.sys0 = state.bp.sys;
    state.bp.dia0 = state.bp.dia;
    state.pulse.lanes = lanes;
    lanes.forEach(([code], i) => state.pulse.byCode.set(code, i));
    state.pulse.y = lanes.map(() => []);
    state.pulse.current = lanes.map(() => 0);
    buildControls(s);
    initPlots();
    connect();
    schedule();
  }
  start();
})();
