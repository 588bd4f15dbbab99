// The dashboard in a real headless Chromium: cuif-sim plays the CPR scenario on a socket, cuifctl serve runs
// a session against it, and the page is driven as a person would, checked against what the CU received
// and against the session's own trace.
//
//   node dashboard_test.mjs --cuifctl PATH --sim PATH --source DIR --out DIR [--browser PATH] [--docs-shot FILE]
//
// Exit status 0 passed, 1 failed, 77 skipped (no browser, or the npm packages not installed), with the reason.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const SKIP = 77;
const opts = {};
for (let i = 2; i < process.argv.length; i += 2) opts[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const need of ['cuifctl', 'sim', 'source', 'out']) {
  if (!opts[need]) {
    console.error('dashboard_test: --' + need + ' is required');
    process.exit(2);
  }
}

function skip(why) {
  console.log('skipped: ' + why);
  process.exit(SKIP);
}

// The browser: --browser, CUIF_BROWSER, or the first of these names on PATH.
function findBrowser() {
  const given = opts.browser || process.env.CUIF_BROWSER;
  if (given) return fs.existsSync(given) ? given : skip('the browser ' + given + ' does not exist');
  for (const name of ['chromium-headless-shell', 'chromium', 'chromium-browser']) {
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch (e) { /* not here */ }
    }
  }
  return skip('no chromium-headless-shell on PATH and CUIF_BROWSER is not set ' +
      '(apt-get install chromium-headless-shell, or bash .ci/install-deps test)');
}

opts.source = path.resolve(opts.source);
const webDir = path.join(opts.source, 'tools', 'cuifctl', 'web');
if (Number(process.versions.node.split('.')[0]) < 20) {
  skip('node ' + process.versions.node + ' is older than the 20 that playwright-core needs');
}
let chromium;
try {
  ({ chromium } = createRequire(path.join(webDir, 'package.json'))('playwright-core'));
} catch (e) {
  skip('playwright-core is not installed in ' + webDir + ' (run bash .ci/install-npm)');
}
const browserPath = findBrowser();

// ---- the checks, each reported by name; the first failure ends the run after the cleanup
const results = [];
function check(name, ok, detail) {
  results.push({ name, ok: !!ok });
  console.log((ok ? 'ok     ' : 'FAILED ') + name + (detail ? ': ' + detail : ''));
  if (!ok) throw new Error(name + (detail ? ': ' + detail : ''));
}

// ---- child processes: read their lines, wait for one by pattern, stop them by their own pid
function startChild(name, argv, { input = true } = {}) {
  const child = spawn(argv[0], argv.slice(1), { stdio: [input ? 'pipe' : 'ignore', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = [];
  const feed = (stream, tag) => {
    readline.createInterface({ input: stream }).on('line', (line) => {
      lines.push(line);
      if (process.env.CUIF_WEB_TEST_VERBOSE) console.log(name + tag + line);
      for (const w of waiters.slice()) {
        const m = w.re.exec(line);
        if (m) {
          waiters.splice(waiters.indexOf(w), 1);
          w.resolve(m);
        }
      }
    });
  };
  feed(child.stdout, ': ');
  feed(child.stderr, '! ');
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
    child.on('error', (e) => resolve({ error: e.message }));  // it could not be started
  });
  return {
    child, lines, exited,
    waitFor(re, ms, what) {
      for (const line of lines) {
        const m = re.exec(line);
        if (m) return Promise.resolve(m);
      }
      return new Promise((resolve, reject) => {
        const w = { re, resolve };
        waiters.push(w);
        setTimeout(() => reject(new Error(name + ': no ' + what + ' within ' + ms + ' ms; its output:\n' +
            lines.slice(-30).join('\n'))), ms);
        exited.then((e) => reject(new Error(name + ' ended (' + JSON.stringify(e) + ') before ' + what +
            '; its output:\n' + lines.slice(-30).join('\n'))));
      });
    },
    async stop(ms = 5000) {
      if (child.exitCode !== null || child.signalCode !== null) return exited;
      if (child.stdin) child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGTERM'), ms);
      const e = await exited;
      clearTimeout(timer);
      return e;
    },
  };
}

fs.mkdirSync(opts.out, { recursive: true });
// Socket paths are short (108 bytes): the socket lives in the temporary folder, the outputs in the build tree.
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'cuif-web-'));
const socket = path.join(tmp, 'cu.sock');
const defs = path.join(tmp, 'dashboard.ini');
const profile = fs.mkdtempSync(path.join(tmp, 'profile-'));
const demo = fs.readFileSync(path.join(opts.source, 'examples', 'demo.ini'), 'utf8');
fs.writeFileSync(defs, demo.replace(/^vid=.*$/m, 'vid=pipe').replace(/^pid=.*$/m, 'pid=' + socket));

const RECV = /^\s*[0-9.]+\s+recv (.*)$/;
let sim;
let serve;
let context;
let page;
const pageErrors = [];
let failed = null;
const t0 = Date.now();
try {
  sim = startChild('cuif-sim', [opts.sim, '--listen', socket, '--scenario',
    path.join(opts.source, 'examples', 'cpr.scenario')]);
  await sim.waitFor(/^listening on /, 10000, 'listening line');
  serve = startChild('cuifctl', [opts.cuifctl, 'serve', defs, '--port', '0']);
  const [, url] = await serve.waitFor(/^serving .* at (http:\/\/\S+)$/, 15000, 'serving line');
  const origin = new URL(url).origin;
  const token = new URL(url).searchParams.get('token');
  const received = (text) => sim.lines.some((l) => (RECV.exec(l) || [])[1] === text);

  const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  // Chromium's sandbox cannot start as root; anyone else keeps it.
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  context = await chromium.launchPersistentContext(profile, {
    executablePath: browserPath, headless: true, args: flags, acceptDownloads: true,
    viewport: { width: 1400, height: 1000 }, timeout: 30000,
  });
  page = context.pages()[0] || await context.newPage();
  page.on('pageerror', (e) => pageErrors.push(e.message));
  // A refused request is logged by the browser itself; only the page's own errors count.
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) pageErrors.push(m.text());
  });
  // The page must need nothing but its own server.
  const foreign = [];
  await context.route('**/*', (route) => {
    const u = route.request().url();
    if (u.startsWith(origin + '/')) return route.continue();
    foreign.push(u);
    return route.abort();
  });
  await page.goto(url);

  // Link, version, model.
  await page.waitForFunction(() => document.getElementById('link').textContent === 'up', null, { timeout: 15000 });
  check('link shown up', true);
  await page.waitForFunction(() => document.getElementById('cu-version').textContent === 'K2.1', null, { timeout: 15000 })
    .catch(() => {});
  check('CU version text shown', await page.textContent('#cu-version') === 'K2.1', await page.textContent('#cu-version'));
  check('model shown', await page.textContent('#model') === 'Korvan', await page.textContent('#model'));

  // A command filled in and sent: its exact text reaches the CU, and its readings reach the plot.
  const bp = page.locator('form.command[data-name="BPSET"]');
  await bp.locator('input.arg').nth(0).fill('120');
  await bp.locator('input.arg').nth(1).fill('80');
  await bp.locator('button').click();
  await bp.locator('output.result.ok').waitFor({ timeout: 5000 });
  await sim.waitFor(/^\s*[0-9.]+\s+recv BP,120,80#$/, 5000, 'BP,120,80# at the CU');
  check('a filled-in command arrives at the CU as BP,120,80#', received('BP,120,80#'));

  // The scenario answers with a cuff deflation: 17 readings, 180 down to 20, one every 250 ms.
  const readings = [180, 170, 160, 150, 140, 130, 120, 110, 100, 90, 80, 70, 60, 50, 40, 30, 20];
  await page.waitForFunction((n) => window.cuifPlots &&
      window.cuifPlots.pressure.data[1].filter((v) => v != null).length >= n, readings.length, { timeout: 15000 });
  const plotted = await page.evaluate(() => {
    const d = window.cuifPlots.pressure.data;
    const pts = [];
    for (let i = 0; i < d[0].length; ++i) if (d[1][i] != null) pts.push([d[0][i], d[1][i]]);
    // One cuff cycle is one line: no break (null) between its first and last reading.
    const first = d[1].findIndex((v) => v != null);
    let last = first;
    for (let i = first; i < d[1].length; ++i) if (d[1][i] != null) last = i;
    const unbroken = d[1].slice(first, last + 1).every((v) => v !== null);
    return { pts, unbroken, sys: d[2][d[2].length - 1], dia: d[3][d[3].length - 1] };
  });
  check('the pressure plot holds the readings', JSON.stringify(plotted.pts.map((p) => p[1])) === JSON.stringify(readings),
      JSON.stringify(plotted.pts.map((p) => p[1])));
  // ... each at its event's time, as the timeline shows it (to the millisecond).
  const readingTimes = await page.evaluate(() => [...document.querySelectorAll('#timeline tr[data-code="1100"]')]
    .map((tr) => Number(tr.children[1].textContent)));
  check('each plotted reading stands at its event\'s time', readingTimes.length === readings.length &&
      plotted.pts.every((p, i) => Math.abs(p[0] - readingTimes[i]) < 0.0006),
      JSON.stringify(plotted.pts.map((p) => p[0].toFixed(3))) + ' vs ' + JSON.stringify(readingTimes));
  check('the readings of one cuff cycle are drawn as one line', plotted.unbroken);
  check('the set systolic and diastolic lines follow the sent BP,120,80#', plotted.sys === 120 && plotted.dia === 80,
      plotted.sys + '/' + plotted.dia);

  // A refused argument shows the server's (the library's checks') own reason.
  const vol = page.locator('form.command[data-name="VOLUME"]');
  await vol.locator('input.arg').nth(0).fill('3');
  await vol.locator('input.arg').nth(1).fill('loud');
  await vol.locator('button').click();
  await vol.locator('output.result.refused').waitFor({ timeout: 5000 });
  const shownReason = await vol.locator('output.result').textContent();
  const direct = await page.evaluate(async ([tok]) => {
    const r = await fetch('/api/command', { method: 'POST', headers: { 'X-Cuif-Token': tok, 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: 'VOLUME', args: [3, 'loud'] }) });
    return { status: r.status, body: await r.json() };
  }, [token]);
  check('a refused argument shows the reason the server gives', direct.status === 400 && direct.body.reason &&
      shownReason === direct.body.reason, JSON.stringify(shownReason) + ' vs ' + JSON.stringify(direct.body));
  check('the refused command sent nothing', !sim.lines.some((l) => /recv V,/.test(l)));

  // The impersonator's method and the raw text reach the CU too.
  const setbp = page.locator('form.method[data-name="SetBP"]');
  await setbp.locator('input.arg').nth(0).fill('130');
  await setbp.locator('input.arg').nth(1).fill('85');
  await setbp.locator('button').click();
  await setbp.locator('output.result.ok').waitFor({ timeout: 5000 });
  await sim.waitFor(/recv BP,130,85#$/, 5000, 'BP,130,85# from SetBP');
  check('SetBP from the methods panel arrives as BP,130,85#', true);
  await page.fill('#raw-text', 'M,3#');
  await page.click('#raw-form button');
  await page.locator('#raw-result.ok').waitFor({ timeout: 5000 });
  await sim.waitFor(/recv M,3#$/, 5000, 'M,3# from the raw box');
  check('the raw text arrives as M,3#', true);

  // An error-log line stands beside its event: a report too long for the read buffer.
  sim.child.stdin.write('oversize\n');
  const errRow = page.locator('#timeline tr.error');
  await errRow.first().waitFor({ timeout: 10000 });
  const logged = await errRow.first().locator('td').nth(5).textContent();
  check('an error-log line is shown beside its event', logged.length > 0, logged);

  // Event to screen, as the page measures it (figures, not bounds): the live events so far, from the
  // server taking each from the library (its time on the session's clock) to the frame that drew it.
  const pageStats = await page.evaluate(() => window.cuifStats);
  const figure = (what, values) => {
    const v = values.slice().sort((x, y) => x - y);
    console.log('figure  ' + what + ', ' + v.length + ' samples: median ' + v[Math.floor(v.length / 2)].toFixed(1) +
        ' ms, p99 ' + v[Math.floor(v.length * 0.99)].toFixed(1) + ' ms, max ' + v[v.length - 1].toFixed(1) + ' ms');
  };
  figure('a message\'s arrival in the page to its frame', pageStats.lagsMs);
  figure('an event taken from the library by the server to its frame', pageStats.eventMs);

  // SetBP's BP text started a second deflation: once it has ended, the plot and the trace hold both.
  await page.waitForFunction((n) => window.cuifPlots.pressure.data[1].filter((v) => v != null).length >= n,
    2 * readings.length, { timeout: 15000 });
  const plottedAll = await page.evaluate(() => window.cuifPlots.pressure.data[1].filter((v) => v != null));
  // Between the two cycles' readings, uPlot joins across undefined and breaks at null: every point
  // between the last reading of one and the first of the next must be null.
  const between = await page.evaluate(() => {
    const r = window.cuifPlots.pressure.data[1];
    const idx = [];
    r.forEach((v, i) => { if (v != null) idx.push(i); });
    const end = idx[16];
    const start = idx[17];
    return { slots: r.slice(end + 1, start).map((v) => (v === null ? 'null' : String(v))) };
  });
  check('two cuff cycles are two lines', between.slots.length > 0 && between.slots.every((v) => v === 'null'),
      JSON.stringify(between.slots));

  // A page opened now draws the set values the session has, not the decoder's defaults: the same lines
  // at every reading it is sent again as the page that saw them sent, and SetBP's 130/85 at the end.
  const setLines = () => {
    const d = window.cuifPlots.pressure.data;
    const at = [];
    for (let i = 0; i < d[0].length; ++i) if (d[1][i] != null) at.push([d[0][i].toFixed(3), d[2][i], d[3][i]]);
    return { at, sys: d[2][d[2].length - 1], dia: d[3][d[3].length - 1] };
  };
  const late = await context.newPage();
  late.on('pageerror', (e) => pageErrors.push(e.message));
  await late.goto(url);
  await late.waitForFunction((n) => window.cuifPlots &&
      window.cuifPlots.pressure.data[1].filter((v) => v != null).length >= n, 2 * readings.length, { timeout: 15000 });
  const early = await page.evaluate(setLines);
  const lateLines = await late.evaluate(setLines);
  const earlyAt = new Map(early.at.map((p) => [p[0], p[1] + '/' + p[2]]));
  const differ = lateLines.at.filter((p) => earlyAt.get(p[0]) !== p[1] + '/' + p[2]);
  check('a page opened late shows the session\'s set values, not the defaults', lateLines.sys === 130 &&
      lateLines.dia === 85 && lateLines.at.length >= 2 * readings.length && differ.length === 0,
      lateLines.sys + '/' + lateLines.dia + ', ' + differ.length + ' readings differ: ' + JSON.stringify(differ.slice(0, 3)));
  await late.close();

  // The timeline as it stands, then the record button: the download is the session's trace, every line
  // JSON, a header first. The trace is drained from the library a moment after the events are delivered,
  // so a trace that does not yet hold the last row's event is downloaded again.
  const rows = await page.evaluate(() => [...document.querySelectorAll('#timeline tbody tr')].map((tr) =>
    [Number(tr.dataset.seq), Number(tr.dataset.code), Number(tr.children[4].textContent), tr.children[3].textContent]));
  const tracePath = path.join(opts.out, 'cuif-trace.jsonl');
  let parsed = [];
  let parseError = '';
  let download;
  for (let attempt = 0; attempt < 10; ++attempt) {
    [download] = await Promise.all([page.waitForEvent('download', { timeout: 10000 }), page.click('#record')]);
    await download.saveAs(tracePath);
    const traceLines = fs.readFileSync(tracePath, 'utf8').split('\n').filter((l) => l !== '');
    try {
      parsed = traceLines.map((l) => JSON.parse(l));
      parseError = '';
    } catch (e) {
      parseError = e.message;
      break;
    }
    if (parsed.filter((l) => l.kind === 'event').length >= rows[rows.length - 1][0]) break;
  }
  check('the record button gives a trace that parses', !parseError && parsed.length > 10 &&
      parsed[0].kind === 'header' && parsed[0].format === 1, parseError || (parsed.length + ' lines'));
  check('the trace names the file it was downloaded as', download.suggestedFilename() === 'cuif-trace.jsonl',
      download.suggestedFilename());

  // The timeline holds the events in the order the library delivered them: seq 1, 2, 3... and the same
  // codes and values as the trace's event lines.
  const traced = parsed.filter((l) => l.kind === 'event').map((l) => [l.code, l.value]);
  const inOrder = rows.every((r, i) => r[0] === rows[0][0] + i);
  check('timeline rows are in delivery order without gaps', rows.length > 50 && inOrder,
      rows.length + ' rows from seq ' + (rows[0] || [])[0]);
  const first = rows[0][0] - 1;
  const mismatch = rows.findIndex((r, i) => !traced[first + i] || traced[first + i][0] !== r[1] || traced[first + i][1] !== r[2]);
  check('timeline rows match the trace\'s events one for one', mismatch < 0,
      mismatch < 0 ? rows.length + ' rows' : 'row ' + mismatch + ' ' + JSON.stringify(rows[mismatch]) + ' vs trace ' +
      JSON.stringify(traced[first + mismatch]));
  const tracedReadings = parsed.filter((l) => l.kind === 'event' && l.code === 1100).map((l) => l.value);
  check('the plotted readings are the trace\'s readings', JSON.stringify(tracedReadings) === JSON.stringify(plottedAll) &&
      JSON.stringify(plottedAll) === JSON.stringify(readings.concat(readings)), JSON.stringify(tracedReadings));

  // The name filter: only pressure rows stay.
  await page.fill('#filter-text', 'pressure');
  await page.waitForFunction(() => [...document.querySelectorAll('#timeline tbody tr')].every((tr) =>
    tr.children[3].textContent.includes('pressure')), null, { timeout: 5000 });
  const filtered = await page.locator('#timeline tbody tr').count();
  check('the name filter keeps the pressure rows', filtered >= readings.length, filtered + ' rows');
  await page.fill('#filter-text', '');

  // Zoom: a drag across the pressure plot narrows the shared time axis of all three plots.
  const over = page.locator('#plot-pressure .u-over');
  await over.scrollIntoViewIfNeeded();
  const box = await over.boundingBox();
  await page.mouse.move(box.x + box.width * 0.2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2, { steps: 5 });
  await page.mouse.up();
  await page.waitForFunction(() => window.cuifPlots.pressure.scales.x.min > 0, null, { timeout: 3000 }).catch(() => {});
  const scales = await page.evaluate(() => Object.values(window.cuifPlots).map((u) => [u.scales.x.min, u.scales.x.max]));
  const same = scales.every((s) => Math.abs(s[0] - scales[0][0]) < 1e-6 && Math.abs(s[1] - scales[0][1]) < 1e-6);
  check('a drag zooms the three plots together', same && scales[0][0] > 0, JSON.stringify(scales));
  await page.click('#zoom-all');

  // The drop count, as a stalled page would be told it, and a message it cannot read: a second page whose
  // stream is a fixed answer (the server's own drops are its HTTP tests' business).
  const second = await context.newPage();
  await second.route(/\/api\/stream/, (route) => route.fulfill({
    status: 200, headers: { 'Content-Type': 'text/event-stream' },
    body: 'event: hello\ndata: {"now":1}\n\nevent: event\ndata: {not json\n\nevent: nonsense\ndata: {}\n\n' +
        'event: event\ndata: {"seq":1,"t":0.5,"code":1100,"name":"pressure","value":150}\n\n' +
        'event: event\ndata: {"seq":2,"t":"soon","code":1100,"name":"pressure","value":1}\n\n' +
        // The set values that started the cycle, told after its first reading (two paths on the server).
        'event: setpressure\ndata: {"n":1,"t":0.4,"systolic":120,"diastolic":80}\n\n' +
        'event: event\ndata: {"seq":3,"t":0.75,"code":1100,"name":"pressure","value":140}\n\n' +
        // The cycle went below diastolic; a new set value, then the cuff pumped up again.
        'event: event\ndata: {"seq":4,"t":0.8,"code":1116,"name":"pressure_cycle","value":1}\n\n' +
        'event: setpressure\ndata: {"n":2,"t":0.9,"systolic":130,"diastolic":85}\n\n' +
        // A reconnected stream's kept change, told again: nothing changes.
        'event: setpressure\ndata: {"n":1,"t":0.4,"systolic":120,"diastolic":80}\n\n' +
        'event: event\ndata: {"seq":5,"t":1.0,"code":1100,"name":"pressure","value":180}\n\n' +
        'event: link\ndata: {"state":"up","since":null}\n\nevent: rate\ndata: [1,2]\n\n' +
        // Last, so that when it is drawn every message before it has been handled.
        'event: dropped\ndata: {"count":5,"total":12}\n\nretry: 60000\n\n',
  }));
  await second.goto(url);
  await second.waitForFunction(() => !document.getElementById('dropped-box').hidden &&
      document.getElementById('dropped').textContent === '12', null, { timeout: 5000 });
  const secondRows = await second.locator('#timeline tbody tr').count();
  const secondPlot = await second.evaluate(() => {
    const d = window.cuifPlots.pressure.data;
    const idx = [];
    d[1].forEach((v, i) => { if (v != null) idx.push(i); });
    const slots = (a, b) => d[1].slice(a + 1, b).map((v) => (v === null ? 'null' : String(v)));
    return { points: idx.map((i) => d[1][i]), inCycle: slots(idx[0], idx[1]), betweenCycles: slots(idx[1], idx[2]),
      sys: d[2][d[2].length - 1], dia: d[3][d[3].length - 1] };
  });
  check('the page shows the dropped total it is told, and skips what it cannot read',
      secondRows === 4 && JSON.stringify(secondPlot.points) === '[150,140,180]', secondRows + ' rows, readings ' +
      JSON.stringify(secondPlot.points));
  check('a set value told late does not break the cycle\'s line', !secondPlot.inCycle.includes('null'),
      JSON.stringify(secondPlot));
  check('a set value between two cycles does not join them', secondPlot.betweenCycles.length > 0 &&
      secondPlot.betweenCycles.every((v) => v === 'null') && secondPlot.sys === 130 && secondPlot.dia === 85,
      JSON.stringify(secondPlot));
  await second.close();

  // A wrong token: the page says what the server answered, and how to get in.
  const stranger = await context.newPage();
  stranger.on('pageerror', (e) => pageErrors.push(e.message));
  await stranger.goto(origin + '/?token=wrong');
  await stranger.locator('#notice:not([hidden])').waitFor({ timeout: 5000 });
  const notice = await stranger.textContent('#notice');
  const refusal = await (await fetch(origin + '/api/session', { headers: { 'X-Cuif-Token': 'wrong' } })).json();
  check('a wrong token shows the server\'s refusal', notice.includes(refusal.reason), notice);
  await stranger.close();

  check('the page fetched nothing from elsewhere', foreign.length === 0, foreign.join(' '));
  check('the page raised no script error', pageErrors.length === 0, pageErrors.join(' | '));

  const shot = path.join(opts.out, 'dashboard.png');
  await page.waitForTimeout(300);  // one more drawn frame of the plots after the zoom's reset
  await page.screenshot({ path: shot, fullPage: true });
  console.log('screenshot ' + shot);
  if (opts['docs-shot']) {
    fs.copyFileSync(shot, opts['docs-shot']);
    console.log('screenshot copied to ' + opts['docs-shot']);
  }
} catch (e) {
  failed = e;
  // What the page showed when it failed, for a person to look at.
  if (context) {
    const open = context.pages();
    for (let i = 0; i < open.length; ++i) {
      const name = i === 0 ? 'dashboard-failed.png' : 'dashboard-failed-' + (i + 1) + '.png';
      await open[i].screenshot({ path: path.join(opts.out, name), fullPage: true }).catch(() => {});
    }
  }
  if (!results.length || results[results.length - 1].ok) console.log('FAILED ' + e.message);
  if (pageErrors.length) console.log('the page\'s script errors: ' + pageErrors.join(' | '));
} finally {
  if (context) await context.close().catch(() => {});
  if (serve) {
    const e = await serve.stop();
    if (!failed && e.code !== 0) {
      failed = new Error('cuifctl serve ended with ' + JSON.stringify(e));
      console.log('FAILED cuifctl serve ends cleanly at the end of its input: ' + JSON.stringify(e));
      console.log(serve.lines.slice(-20).join('\n'));
    }
  }
  if (sim) {
    if (sim.child.stdin && sim.child.exitCode === null) sim.child.stdin.write('quit\n');
    await sim.stop();
  }
  fs.rmSync(tmp, { recursive: true, force: true });
}
const passed = results.filter((r) => r.ok).length;
console.log(passed + ' passed, ' + (failed ? 1 : 0) + ' failed (' + ((Date.now() - t0) / 1000).toFixed(1) + ' s)');
process.exit(failed ? 1 : 0);
