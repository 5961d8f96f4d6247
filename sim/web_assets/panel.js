// The TORVAL64 web panel: draws the board state the run pushes over the WebSocket and sends
// the user's inputs back. The board runs in torval-sim; nothing here keeps time of its own.
'use strict';

const $ = (id) => document.getElementById(id);

// Display geometry and colours: the same as the PNG the command writes (tools/outputs/lcd_image.hpp).
const LCD = { cols: 16, lines: 2, dotsW: 5, dotsH: 8, dot: 3, pitch: 4, cellGap: 4, lineGap: 8, margin: 10,
  backlight: '#9cc43c', off: '#8fb636', on: '#1e2e1a' };
LCD.cellW = LCD.dotsW * LCD.pitch + LCD.cellGap;
LCD.cellH = LCD.dotsH * LCD.pitch + LCD.lineGap;

const KEYS = ['1', '2', '3', 'A', '4', '5', '6', 'B', '7', '8', '9', 'C', '*', '0', '#', 'D'];
const BUTTONS = ['BTN1', 'BTN2', 'BTN3', 'BTN4', 'B1'];
const BUTTON_INDEX = { B1: 0, BTN1: 1, BTN2: 2, BTN3: 3, BTN4: 4 };
const CONSOLE_KEEP = 4000;  // characters on screen; the run's summary keeps all of it
const PROBLEMS_KEEP = 200;
const EDGES_KEEP = 4096;
const SAMPLES_KEEP = 8192;

const state = {};
// What came over the WebSocket, for the curious and for the benchmarks.
const panelStats = { bytes: 0, messages: 0, opened: 0 };
const scope = { pwm: [], ain: [] };
let ws = null;
let problemCount = 0;
let scopeDirty = true;

function send(message) {
  if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(message));
}

// ---- display ----
function drawLcd(hex) {
  const ctx = $('lcd').getContext('2d');
  ctx.fillStyle = LCD.backlight;
  ctx.fillRect(0, 0, $('lcd').width, $('lcd').height);
  for (let line = 0; line < LCD.lines; line++) {
    for (let col = 0; col < LCD.cols; col++) {
      const cell = line * LCD.cols + col;
      for (let row = 0; row < LCD.dotsH; row++) {
        const at = (cell * LCD.dotsH + row) * 2;
        const bits = hex ? parseInt(hex.substr(at, 2), 16) || 0 : 0;
        for (let dot = 0; dot < LCD.dotsW; dot++) {
          const on = (bits >> (LCD.dotsW - 1 - dot)) & 1;
          ctx.fillStyle = on ? LCD.on : LCD.off;
          ctx.fillRect(LCD.margin + col * LCD.cellW + dot * LCD.pitch, LCD.margin + line * LCD.cellH + row * LCD.pitch,
            LCD.dot, LCD.dot);
        }
      }
    }
  }
}

function showLcd(lcd) {
  drawLcd(lcd.pixels);
  const c = lcd.cursor;
  $('lcd-note').textContent = !c.on ? 'display off'
    : `cursor ${c.line >= 0 ? `line ${c.line + 1}, column ${c.column + 1}` : 'outside the window'}` +
      `${c.underline ? ', underline' : ''}${c.blink ? ', blinking' : ''}`;
}

// ---- keypad, buttons, LEDs, bar ----
function holdable(element, press, release) {
  element.addEventListener('pointerdown', (e) => {
    element.setPointerCapture(e.pointerId);
    press(e);
    e.preventDefault();
  });
  const up = () => release();
  element.addEventListener('pointerup', up);
  element.addEventListener('pointercancel', up);
}

function buildControls() {
  for (const key of KEYS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = key;
    b.dataset.key = key;
    let latching = false;
    holdable(b, (e) => {
      latching = e.shiftKey;
      send({ cmd: latching ? 'latch' : 'press', key });
    }, () => { if (!latching) send({ cmd: 'release', key }); });
    $('keypad').append(b);
  }
  for (const name of BUTTONS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = name;
    b.dataset.button = name;
    holdable(b, () => send({ cmd: 'button', button: name, pressed: true }),
      () => send({ cmd: 'button', button: name, pressed: false }));
    $('buttons').append(b);
  }
  for (let i = 1; i <= 4; i++) {
    const led = document.createElement('span');
    led.className = 'led';
    led.id = `LED${i}`;
    led.innerHTML = `<i></i>LED${i}`;
    $('leds').append(led);
  }
  for (const pin of ['PC4', 'PB1']) {
    $(pin).addEventListener('input', () => send({ cmd: 'analog', pin, volts: Number($(pin).value) }));
  }
  $('infrared').addEventListener('click', () => send({ cmd: 'infrared', high: !state.inputs?.infrared }));
  $('pause').addEventListener('click', () => send({ cmd: 'pause', paused: !state.paused }));
  $('reset').addEventListener('click', () => send({ cmd: 'reset' }));
  $('speed').addEventListener('change', () => {
    const v = $('speed').value;
    send({ cmd: 'speed', speed: v === 'max' ? 'max' : Number(v) });
  });
  $('span').addEventListener('change', () => { scopeDirty = true; scheduleDraw(); });
}

function showInputs(inputs) {
  for (const b of $('keypad').children) {
    b.classList.toggle('held', inputs.keys.includes(b.dataset.key));
    b.classList.toggle('latched', inputs.latched.includes(b.dataset.key));
  }
  for (const b of $('buttons').children) b.classList.toggle('held', inputs.buttons[BUTTON_INDEX[b.dataset.button]]);
  $('infrared').textContent = `Infrared: ${inputs.infrared ? 'high' : 'low'}`;
  $('infrared').classList.toggle('on', inputs.infrared);
  for (const pin of ['PC4', 'PB1']) {
    $(`${pin}-volts`).textContent = `${inputs[pin].toFixed(3)} V`;
    if (document.activeElement !== $(pin)) $(pin).value = inputs[pin];
  }
}

function showBar(bar) {
  const el = $('bar');
  while (el.children.length < bar.length) el.append(document.createElement('i'));
  [...el.children].forEach((seg, i) => seg.classList.toggle('lit', bar[i] === '#'));
  el.dataset.pattern = bar;
}

// ---- stepper ----
function showStepper(s) {
  const canvas = $('stepper');
  const ctx = canvas.getContext('2d');
  const w = canvas.width, c = w / 2;
  ctx.clearRect(0, 0, w, w);
  const coils = [[c, 18], [w - 18, c], [c, w - 18], [18, c]];
  coils.forEach(([x, y], i) => {
    ctx.fillStyle = s.coils[i] ? '#ff9d2e' : '#3a3f46';
    ctx.beginPath(); ctx.arc(x, y, 13, 0, 2 * Math.PI); ctx.fill();
    ctx.fillStyle = s.coils[i] ? '#111' : '#9aa4ae';
    ctx.font = 'bold 12px system-ui'; ctx.textAlign = 'center'; ctx.textBaseline = 'middle';
    ctx.fillText('ABCD'[i], x, y);
  });
  ctx.strokeStyle = '#56606b'; ctx.lineWidth = 2;
  ctx.beginPath(); ctx.arc(c, c, 52, 0, 2 * Math.PI); ctx.stroke();
  const turn = ((s.position % s.per_rev) + s.per_rev) % s.per_rev / s.per_rev;
  const a = turn * 2 * Math.PI - Math.PI / 2;
  ctx.strokeStyle = '#5fb3f9'; ctx.lineWidth = 6; ctx.lineCap = 'round';
  ctx.beginPath(); ctx.moveTo(c, c); ctx.lineTo(c + 46 * Math.cos(a), c + 46 * Math.sin(a)); ctx.stroke();
  ctx.fillStyle = '#5fb3f9'; ctx.beginPath(); ctx.arc(c, c, 7, 0, 2 * Math.PI); ctx.fill();
  const dir = s.direction > 0 ? 'forward' : s.direction < 0 ? 'backward' : '-';
  const figures = [['position', `${s.position} steps`], ['angle', `${(turn * 360).toFixed(1)}°`],
    ['revolutions', s.revolutions.toFixed(3)], ['direction', dir], ['rate', `${s.sps.toFixed(1)} steps/s`],
    ['skipped', s.skipped]];
  const list = $('stepper-figures');
  if (!list.children.length) {
    for (const [k] of figures) {
      const dt = document.createElement('dt'); dt.textContent = k;
      list.append(dt, document.createElement('dd'));
    }
  }
  figures.forEach(([, v], i) => { list.children[2 * i + 1].textContent = v; });
}

// ---- scope ----
function keep(list, items, cap) {
  for (const item of items) list.push(item);
  if (list.length > cap) list.splice(0, list.length - cap);
}

function drawScope() {
  scopeDirty = false;
  const canvas = $('scope');
  // Draw at the size it is shown, so lines and labels stay sharp.
  if (canvas.clientWidth && (canvas.width !== canvas.clientWidth || canvas.height !== canvas.clientHeight)) {
    canvas.width = canvas.clientWidth;
    canvas.height = canvas.clientHeight;
  }
  const ctx = canvas.getContext('2d');
  const W = canvas.width, H = canvas.height;
  const span = Number($('span').value);
  const end = state.time || 0, start = end - span;
  const x = (t) => ((t - start) / span) * W;
  ctx.fillStyle = '#0b0f0c'; ctx.fillRect(0, 0, W, H);
  ctx.strokeStyle = '#1c2a20'; ctx.lineWidth = 1;
  for (let i = 1; i < 10; i++) { ctx.beginPath(); ctx.moveTo(i * W / 10, 0); ctx.lineTo(i * W / 10, H); ctx.stroke(); }
  const pwmTop = 14, pwmBottom = 60, aTop = 84, aBottom = H - 16;
  for (const y of [pwmBottom + 10, aTop, (aTop + aBottom) / 2, aBottom]) {
    ctx.beginPath(); ctx.moveTo(0, y); ctx.lineTo(W, y); ctx.stroke();
  }
  ctx.fillStyle = '#6f7d72'; ctx.font = '11px ui-monospace, monospace';
  const vref = state.vref || 3.3;
  ctx.fillText(`${vref.toFixed(1)} V`, 4, aTop + 11); ctx.fillText('0 V', 4, aBottom - 3);
  ctx.fillText(`-${span >= 1 ? `${span} s` : `${span * 1000} ms`}`, 4, H - 1);

  // PC2: a step trace from the recorded edges.
  const edges = scope.pwm;
  let i = edges.length - 1;
  while (i >= 0 && edges[i][0] > start) i--;
  let level = i >= 0 ? edges[i][1] : null;
  const y = (l) => (l ? pwmTop : pwmBottom);
  ctx.strokeStyle = '#ffd24a'; ctx.lineWidth = 1.5; ctx.beginPath();
  let px = 0;
  if (level !== null) ctx.moveTo(0, y(level));
  for (let j = i + 1; j < edges.length; j++) {
    const [t, l] = edges[j];
    px = x(t);
    if (level === null) ctx.moveTo(px, y(l)); else { ctx.lineTo(px, y(level)); ctx.lineTo(px, y(l)); }
    level = l;
  }
  if (level !== null) ctx.lineTo(W, y(level));
  ctx.stroke();

  // Analog inputs against the same time axis.
  const va = (v) => aBottom - (v / vref) * (aBottom - aTop);
  for (const [index, colour] of [[1, '#4ad6ff'], [2, '#ff6fd8']]) {
    ctx.strokeStyle = colour; ctx.lineWidth = 1.5; ctx.beginPath();
    let first = scope.ain.length;
    while (first > 0 && scope.ain[first - 1][0] >= start) first--;
    if (first > 0) first--;  // one sample before the window, so the trace starts at its edge
    for (let k = first; k < scope.ain.length; k++) {
      const s = scope.ain[k];
      if (k === first) ctx.moveTo(x(s[0]), va(s[index])); else ctx.lineTo(x(s[0]), va(s[index]));
    }
    ctx.stroke();
  }
}

function showPwm(p) {
  $('pwm-readout').textContent = p.running
    ? `PWM ${p.frequency.toFixed(1)} Hz, duty ${(p.duty * 100).toFixed(1)} %`
    : `PWM stopped (${p.edges} edges)`;
}

// ---- logs ----
let consoleLength = 0;
// Appends as text nodes and drops the oldest: rewriting the whole text each time is what
// would make a page slow down the run at full speed.
function appendConsole(text) {
  if (!text) return;
  const el = $('console');
  const atBottom = el.scrollTop + el.clientHeight >= el.scrollHeight - 4;
  const clean = text.replace(/\r/g, '');
  el.append(document.createTextNode(clean));
  consoleLength += clean.length;
  while (consoleLength > CONSOLE_KEEP && el.firstChild !== el.lastChild) {
    consoleLength -= el.firstChild.length;
    el.firstChild.remove();
  }
  if (consoleLength > CONSOLE_KEEP) {
    el.firstChild.data = el.firstChild.data.slice(consoleLength - CONSOLE_KEEP);
    consoleLength = CONSOLE_KEEP;
  }
  if (atBottom) el.scrollTop = el.scrollHeight;
}

function appendProblems(items, kind) {
  const list = $('problems');
  for (const p of items || []) {
    const li = document.createElement('li');
    li.className = kind;
    li.textContent = kind === 'violation'
      ? `${p.time.toFixed(6)} s  ${p.source}: ${p.what}`
      : `${p.time.toFixed(6)} s  contention on ${p.net}: ${p.drivers.join(', ')}`;
    list.append(li);
    problemCount++;
  }
  while (list.children.length > PROBLEMS_KEEP) list.firstChild.remove();
  $('problem-count').textContent = problemCount;
}

function clearLogs() {
  $('console').textContent = '';
  consoleLength = 0;
  pendingLogs.console = '';
  pendingLogs.violations = [];
  pendingLogs.contentions = [];
  $('problems').textContent = '';
  problemCount = 0;
  $('problem-count').textContent = '0';
  scope.pwm.length = 0;
  scope.ain.length = 0;
}

// ---- state ----
// Messages only merge into `state`; drawing happens once per animation frame for whatever
// changed since the last one, so a burst of updates costs one redraw.
const changed = new Set();
const pendingLogs = { console: '', violations: [], contentions: [] };
let drawScheduled = false;

function scheduleDraw() {
  if (drawScheduled) return;
  drawScheduled = true;
  requestAnimationFrame(draw);
}

function mergeState(s) {
  if ('boot' in s && state.boot !== undefined && s.boot !== state.boot) clearLogs();
  Object.assign(state, s);
  for (const k of Object.keys(s)) changed.add(k);
}

function mergeAppends(m) {
  if (m.console_skipped) pendingLogs.console += `\n[${m.console_skipped} bytes not shown]\n`;
  if (m.console) pendingLogs.console += m.console;
  if (m.violations) pendingLogs.violations.push(...m.violations);
  if (m.contentions) pendingLogs.contentions.push(...m.contentions);
  if (m.scope) {
    keep(scope.pwm, m.scope.pwm || [], EDGES_KEEP);
    keep(scope.ain, m.scope.ain || [], SAMPLES_KEEP);
    scopeDirty = true;
  }
}

function drawState(has) {
  const s = state;
  if (has('time')) { $('time').textContent = `${s.time.toFixed(6)} s`; scopeDirty = true; }
  if (has('rtf')) $('rtf').textContent = `x${s.rtf < 10 ? s.rtf.toFixed(2) : s.rtf.toFixed(1)}`;
  if (has('speed')) {
    const value = String(s.speed);
    if (![...$('speed').options].some((o) => o.value === value)) $('speed').add(new Option(`x${value}`, value));
    $('speed').value = value;
  }
  if (has('paused')) { $('pause').textContent = s.paused ? 'Resume' : 'Pause'; $('pause').classList.toggle('on', s.paused); }
  if (has('lcd')) showLcd(s.lcd);
  if (has('leds')) s.leds.forEach((lit, i) => $(`LED${i + 1}`).classList.toggle('lit', lit));
  if (has('bar')) showBar(s.bar);
  if (has('stepper')) showStepper(s.stepper);
  if (has('pwm')) showPwm(s.pwm);
  if (has('inputs')) showInputs(s.inputs);
  if (has('vref')) for (const pin of ['PC4', 'PB1']) $(pin).max = s.vref;
  if (has('halt')) {
    const h = s.halt;
    $('halt').hidden = !h;
    if (h) $('halt').textContent = `Halted at ${h.time.toFixed(6)} s: ${h.kind} in ${h.where}${h.why ? ` — ${h.why}` : ''}`;
  }
  if (has('ended') || has('outcome')) {
    $('ended').hidden = !s.ended;
    $('ended').textContent = `Run ended: ${s.outcome}. Reset to start again.`;
  }
}

function draw() {
  drawScheduled = false;
  drawState((k) => changed.has(k) && k in state);
  changed.clear();
  appendConsole(pendingLogs.console);
  appendProblems(pendingLogs.violations, 'violation');
  appendProblems(pendingLogs.contentions, 'contention');
  pendingLogs.console = '';
  pendingLogs.violations = [];
  pendingLogs.contentions = [];
  if (scopeDirty) drawScope();
}

function connect() {
  ws = new WebSocket(`ws://${location.host}/ws`);
  ws.onopen = () => { panelStats.opened = performance.now(); $('link').textContent = 'live'; $('link').className = 'link up'; };
  ws.onclose = () => {
    $('link').textContent = 'disconnected'; $('link').className = 'link down';
    setTimeout(connect, 1000);
  };
  ws.onmessage = (event) => {
    panelStats.bytes += event.data.length;
    panelStats.messages++;
    const m = JSON.parse(event.data);
    if (m.t === 'hello') {
      clearLogs();
      for (const k of Object.keys(state)) delete state[k];
      mergeState(m.state);
    } else if (m.t === 'update') {
      if (m.state) mergeState(m.state);
    }
    mergeAppends(m);
    scheduleDraw();
  };
}

buildControls();
drawLcd('');
connect();
