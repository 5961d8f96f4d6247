// Shared by the web panel's browser tests and its benchmark: torval-sim with --web on a free
// loopback port, and headless Chromium from Debian driven through puppeteer-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

export const SIM = process.env.TORVAL_SIM_EXE;
export const IMAGE = process.env.TORVAL_FIRMWARE_ELF;
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it gives something truthy; bounded by `ms`.
export async function until(probe, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await sleep(20);
  }
}

export async function startSim(args) {
  if (!SIM || !IMAGE) throw new Error('TORVAL_SIM_EXE and TORVAL_FIRMWARE_ELF must be set');
  const proc = spawn(SIM, [IMAGE, '--web', '127.0.0.1:0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  const sim = { proc, err: '', out: '', exited: null };
  proc.stderr.on('data', (d) => { sim.err += d; });
  proc.stdout.on('data', (d) => { sim.out += d; });
  proc.on('exit', (code, signal) => { sim.exited = { code, signal }; });
  sim.url = await until(() => {
    if (sim.exited) throw new Error(`torval-sim exited: ${sim.err}`);
    return /web panel on (http:\/\/127\.0\.0\.1:\d+\/)/.exec(sim.err)?.[1];
  }, 10000, 'the web panel URL');
  sim.port = Number(new URL(sim.url).port);
  sim.stop = async () => {
    if (!sim.exited) proc.kill('SIGTERM');
    await until(() => sim.exited, 10000, 'torval-sim to exit');
    return sim.exited;
  };
  return sim;
}

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'torval-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: profile,
    timeout: 30000,
    protocolTimeout: 30000,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// Opens the panel; resolves once the first state has arrived. Returns the page and how long it took.
// `browser` may be a browser context, or a page opened before (with newPage()) to load it in.
export async function openPanel(browser, url, { bypassCsp = false } = {}) {
  const page = typeof browser.goto === 'function' ? browser : await browser.newPage();
  if (bypassCsp) await page.setBypassCSP(true);
  await page.setViewport({ width: 1280, height: 1100 });
  const started = Date.now();
  await page.goto(url, { waitUntil: 'domcontentloaded', timeout: 20000 });
  await page.waitForFunction(() => typeof state.time === 'number', { timeout: 20000 });
  return { page, loadMs: Date.now() - started };
}
