// Web panel benchmark (not a test): the real-time factor at full speed with 0, 1 and 3 pages
// open, the bytes per second a page receives, and the page's load time in headless Chromium.
//   TORVAL_SIM_EXE=build/sim/torval-sim TORVAL_FIRMWARE_ELF=build/firmware/torval64.elf \
//     node bench/web_panel.mjs [virtual seconds, default 300]
import { readFileSync } from 'node:fs';
import WebSocket from '../tests/web/browser/node_modules/ws/index.js';
import { launchBrowser, openPanel, sleep, startSim, until } from '../tests/web/browser/harness.mjs';

const virtualSeconds = Number(process.argv[2] || 300);

// Processor seconds torval-sim has used, all its threads (board, server, sender): unlike the
// wall clock, this does not move when other programs (a browser) take the processor.
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;  // utime + stime, in clock ticks of 1/100 s
}
const TIMEOUT = 600000;

async function fullSpeed(pages) {
  const browsers = [];
  for (let i = 0; i < pages; i++) browsers.push(await launchBrowser());
  const sim = await startSim(['--speed', 'max', '--duration', `${virtualSeconds}s`]);
  try {
    let opened = [];
    let from = { wall: performance.now(), virtual: 0 };
    if (pages) {
      opened = await Promise.all(browsers.map((b) => openPanel(b, sim.url)));
      from = { wall: performance.now(), virtual: await opened[0].page.evaluate(() => state.time) };
      await until(() => opened[0].page.evaluate(() => state.ended), TIMEOUT, 'the end of the run');
    } else {
      await until(() => sim.err.includes('the run has ended'), TIMEOUT, 'the end of the run');
    }
    const wall = (performance.now() - from.wall) / 1000;
    const cpu = cpuSeconds(sim.proc.pid);
    const bytes = pages ? await opened[0].page.evaluate(() => panelStats.bytes) : 0;
    return { pages, rtf: (virtualSeconds - from.virtual) / wall, wall, perCpu: virtualSeconds / cpu, bytesPerSecond: bytes / wall,
      loadMs: opened.map((o) => o.loadMs) };
  } finally {
    await Promise.all(browsers.map((b) => b.close()));
    await sim.stop();
  }
}

// The run's own cost of serving pages: clients that take every update but draw nothing, so
// no browser competes with the board for the processor.
async function rawClients(count) {
  const sim = await startSim(['--speed', 'max', '--duration', `${virtualSeconds}s`]);
  try {
    let ended = false, bytes = 0;
    const sockets = [];
    for (let i = 0; i < count; i++) {
      const ws = new WebSocket(`ws://127.0.0.1:${sim.port}/ws`, { origin: `http://127.0.0.1:${sim.port}` });
      ws.on('message', (d) => { bytes += d.length; if (String(d).includes('"ended":true')) ended = true; });
      sockets.push(ws);
    }
    await Promise.all(sockets.map((ws) => new Promise((resolve) => ws.once('open', resolve))));
    const start = performance.now();
    await until(() => ended, TIMEOUT, 'the end of the run');
    const wall = (performance.now() - start) / 1000;
    const cpu = cpuSeconds(sim.proc.pid);
    sockets.forEach((ws) => ws.close());
    return { rtf: virtualSeconds / wall, wall, perCpu: virtualSeconds / cpu, bytesPerSecond: bytes / wall / count };
  } finally {
    await sim.stop();
  }
}

// At real time, what a page receives per wall second while the board runs.
async function realTime(seconds) {
  const browser = await launchBrowser();
  const sim = await startSim([]);
  try {
    const { page, loadMs } = await openPanel(browser, sim.url);
    const start = await page.evaluate(() => ({ bytes: panelStats.bytes, messages: panelStats.messages, t: performance.now() }));
    await sleep(1000 * seconds);  // the wall time is what is measured here
    const end = await page.evaluate(() => ({ bytes: panelStats.bytes, messages: panelStats.messages, t: performance.now() }));
    const wall = (end.t - start.t) / 1000;
    return { loadMs, bytesPerSecond: (end.bytes - start.bytes) / wall, messagesPerSecond: (end.messages - start.messages) / wall };
  } finally {
    await browser.close();
    await sim.stop();
  }
}

const counts = (process.env.PAGES || "0,1,3").split(",").map(Number);
for (const pages of counts) {
  const r = await fullSpeed(pages);
  console.log(`full speed, ${pages} page(s): real-time factor ${r.rtf.toFixed(1)} over ${r.wall.toFixed(1)} s wall, ` +
    `${r.perCpu.toFixed(1)} virtual s per processor s of torval-sim` +
    (pages ? `, ${Math.round(r.bytesPerSecond)} B/s to a page, load ${r.loadMs.join('/')} ms` : ''));
}
if (process.env.PAGES) process.exit(0);
for (const count of [1, 3]) {
  const r = await rawClients(count);
  console.log(`full speed, ${count} client(s) that draw nothing: real-time factor ${r.rtf.toFixed(1)} over ${r.wall.toFixed(1)} s wall, ` +
    `${r.perCpu.toFixed(1)} virtual s per processor s, ` +
    `${Math.round(r.bytesPerSecond)} B/s each`);
}
const rt = await realTime(10);
console.log(`real time, 1 page: ${Math.round(rt.bytesPerSecond)} B/s, ${rt.messagesPerSecond.toFixed(1)} updates/s, load ${rt.loadMs} ms`);
