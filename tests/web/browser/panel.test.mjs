// The web panel in a real browser: what the page shows is what the board does, its controls
// reach the board, two pages agree, and other sites and garbage cannot disturb the run.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, existsSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openPanel, startSim, until } from './harness.mjs';

const WAIT = { timeout: 20000 };
const BANNER = '~ TORVAL64 demo by brelt ~';

// The controls board's pace (virtual seconds per wall second).
const SPEED = 4;

const lcdLine = (page, n) => page.evaluate((i) => state.lcd.text[i], n - 1);
const consoleText = (page) => page.$eval('#console', (el) => el.textContent);

// One Chromium for both groups, which run side by side: each mostly waits (for its board, or
// for the page to show what the board did), and starting the browser costs more than either.
describe('the web panel in Chromium', { concurrency: true }, () => {
  let launching;
  before(() => {
    // Chromium starts beside the boards.
    launching = launchBrowser();
    launching.catch(() => {});
  });
  after(async () => {
    await launching?.then((b) => b.close(), () => {});
  });

  describe('the display', { timeout: 120000, concurrency: 1 }, () => {
    test('shows TORVAL64, pixel for pixel as --lcd-png at the same moment', async () => {
      const dir = mkdtempSync(join(tmpdir(), 'torval-web-'));
      const png = join(dir, 'lcd.png');
      // With the console on a pty as well: the two outputs live side by side.
      const sim = await startSim(['--pty', '--speed', 'max', '--duration', '1500ms', '--lcd-png', png]);
      // In a browser context (a window) of its own: a page that is not its window's front tab
      // gets no animation frames, and the other group's pages are in front in theirs.
      let context;
      try {
        context = await (await launching).createBrowserContext();
        const { page, loadMs } = await openPanel(context, sim.url, { bypassCsp: true });
        console.log(`page load (navigation to first state): ${loadMs} ms`);
        // The run ends at 1.5 s and the page keeps its last moment, which the PNG also shows.
        await page.waitForFunction(() => state.ended === true, WAIT);
        // The page draws on the animation frame after a state arrives, and a page that joins
        // after the run's end gets it whole at once: one frame on, the canvas shows it.
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
        await until(() => existsSync(png), 10000, 'the PNG');
        assert.equal((await lcdLine(page, 1)).trimEnd(), 'TORVAL64');
        assert.match(sim.err, /console on \/dev\/pts\//);
        assert.equal(await page.evaluate(() => state.time), 1.5);
        const b64 = readFileSync(png).toString('base64');
        const compared = await page.evaluate(async (data) => {
          const img = new Image();
          img.src = `data:image/png;base64,${data}`;
          await img.decode();
          const lcd = document.getElementById('lcd');
          const scratch = document.createElement('canvas');
          scratch.width = img.width;
          scratch.height = img.height;
          const sctx = scratch.getContext('2d');
          sctx.drawImage(img, 0, 0);
          const a = sctx.getImageData(0, 0, img.width, img.height).data;
          const b = lcd.getContext('2d').getImageData(0, 0, lcd.width, lcd.height).data;
          let differing = 0, dark = 0;
          for (let i = 0; i < Math.min(a.length, b.length); i += 4) {
            if (Math.max(Math.abs(a[i] - b[i]), Math.abs(a[i + 1] - b[i + 1]), Math.abs(a[i + 2] - b[i + 2])) > 2) differing++;
            if (b[i] < 0x40) dark++;
          }
          return { png: [img.width, img.height], page: [lcd.width, lcd.height], differing, dark };
        }, b64);
        assert.deepEqual(compared.page, compared.png);
        assert.equal(compared.differing, 0);
        assert.ok(compared.dark > 8 * 10 * 9, `the greeting's dots are drawn (${compared.dark} dark pixels)`);
      } finally {
        await Promise.all([context?.close(), sim.stop()]);
        rmSync(dir, { recursive: true, force: true });
      }
    });
  });

  describe('controls, pages and safety on one running board', { timeout: 240000, concurrency: 1 }, () => {
    let sim, browser, page, second;
    before(async () => {
      // Four times real time, until stopped: every check below waits for what it looks at (a
      // state, or the page agreeing with one), so the pace only shortens the waits for the boots.
      sim = await startSim(['--speed', String(SPEED)]);
      browser = await launching;
      // The pause test's second page, in a browser context of its own (no storage or
      // connection shared), is made ready while the board boots; it loads the panel there.
      second = browser.createBrowserContext().then(async (context) => ({ context, page: await context.newPage() }));
      second.catch(() => {});
      ({ page } = await openPanel(browser, sim.url));
      // A line the firmware repeats: the page keeps only the console's latest 4000 characters,
      // so the banner may be gone by the time a slow browser connects.
      await page.waitForFunction(() => document.getElementById('console').textContent.includes('FLASH JEDEC: ef 40 16'),
        WAIT);
      await page.waitForFunction(() => state.lcd.text[0].startsWith('TORVAL64'), WAIT);
    });
    after(async () => {
      const exit = await sim?.stop();
      assert.equal(exit.signal, null, 'torval-sim ended on its own terms');
    });

    test('a click on key 5 shows 5 on line 2', async () => {
      await page.click('#keypad button[data-key="5"]');
      await page.waitForFunction(() => state.lcd.text[1].startsWith('5'), WAIT);
    });

    test('holding BTN2 sets LED2 apart from the others, on the board and on the page', async () => {
      // The firmware mirrors each button on its LED, all of them inverted together every few
      // hundred milliseconds: only a held BTN2 makes LED2 differ from LED1, LED3 and LED4.
      const apart = () => state.leds[1] !== state.leds[0] && state.leds[0] === state.leds[2] &&
        state.leds[0] === state.leds[3];
      const together = () => state.leds.every((lit) => lit === state.leds[0]);
      // The page draws LEDs on the animation frame after a state arrives: the page and the
      // state agree once a frame has drawn the latest one.
      const drawn = () => state.leds.every((lit, i) => document.getElementById(`LED${i + 1}`).classList.contains('lit') === lit);
      await page.waitForFunction(together, WAIT);
      const box = await (await page.$('#buttons button[data-button="BTN2"]')).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.waitForFunction(() => state.inputs.buttons[2] === true, WAIT);
      await page.waitForFunction(`(${apart})() && (${drawn})()`, WAIT);
      await page.mouse.up();
      await page.waitForFunction(() => state.inputs.buttons[2] === false, WAIT);
      await page.waitForFunction(`(${together})() && (${drawn})()`, WAIT);
    });

    test('dragging the PC4 slider to 3.3 V puts 4095 on the console', async () => {
      const box = await (await page.$('#PC4')).boundingBox();
      await page.mouse.move(box.x + 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width + 20, box.y + box.height / 2, { steps: 8 });
      await page.mouse.up();
      await page.waitForFunction(() => Math.abs(state.inputs.PC4 - 3.3) < 1e-9, WAIT);
      // The latest lines: the page keeps a bounded tail, so a length taken before may no longer
      // mark where new text begins.
      await page.waitForFunction(() => document.getElementById('console').textContent.slice(-300).includes('ADC2: 4095'),
        WAIT);
    });

    test('pause stops virtual time; a second page sees the same board', async () => {
      await page.click('#pause');
      await page.waitForFunction(() => state.paused === true, WAIT);
      const pausedAt = await page.evaluate(() => state.time);
      // Inputs still reach the board while it is paused, but no time passes.
      await page.click('#keypad button[data-key="7"]');
      await page.waitForFunction(() => state.inputs.keys.includes('7'), WAIT);

      const { context, page: blank } = await second;
      try {
        const { page: other } = await openPanel(blank, sim.url);
        // The console's latest 1500 characters: a page that fell behind (a busy machine) is sent
        // only the last 2 KB of an update, after a "[N bytes not shown]" line, which a page
        // joining later never sees; those 2 KB are at least 1900 characters once \r is dropped.
        const view = (p) => p.evaluate(() => JSON.stringify({
          time: state.time, lcd: state.lcd, leds: state.leds, bar: state.bar, inputs: state.inputs,
          stepper: state.stepper, paused: state.paused, console: document.getElementById('console').textContent.slice(-1500),
        }));
        assert.equal(await other.evaluate(() => state.time), pausedAt);
        // The console is drawn on the page's next animation frame after its state arrives.
        const shown = await page.evaluate(() => document.getElementById('console').textContent.slice(-1500));
        await other.waitForFunction((c) => document.getElementById('console').textContent.slice(-1500) === c, WAIT, shown);
        assert.equal(await view(other), await view(page));

        // Two keys down at once, from two pages; then the second page resumes the run for both.
        await other.click('#keypad button[data-key="8"]');
        await page.waitForFunction(() => state.inputs.keys.includes('7') && state.inputs.keys.includes('8'), WAIT);
        assert.equal(await page.evaluate(() => state.time), pausedAt);
        await other.click('#pause');
        await page.waitForFunction((t) => state.paused === false && state.time > t, WAIT, pausedAt);
        await other.waitForFunction((t) => state.time > t, WAIT, pausedAt);
        await page.waitForFunction(() => state.inputs.keys === '', WAIT);  // released after the hold time
      } finally {
        await context.close();
      }
    });

    test('a WebSocket from another site is refused', async () => {
      // A page on another local origin tries to reach the board, as a malicious site would.
      const site = http.createServer((req, res) => {
        res.setHeader('Content-Type', 'text/html');
        res.end(`<script>
          const ws = new WebSocket('ws://127.0.0.1:${sim.port}/ws');
          ws.onopen = () => { document.title = 'open'; };
          ws.onclose = () => { if (!document.title) document.title = 'refused'; };
        </script>`);
      });
      await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
      const foreign = await browser.newPage();
      try {
        await foreign.goto(`http://127.0.0.1:${site.address().port}/`, { timeout: 20000 });
        await foreign.waitForFunction(() => document.title !== '', WAIT);
        assert.equal(await foreign.title(), 'refused');
      } finally {
        await foreign.close();
        site.close();
      }
      // Same with a handshake made by hand: no 101 for a foreign Origin or a rebound Host name.
      const handshake = (headers) => new Promise((resolve) => {
        const req = http.request({ host: '127.0.0.1', port: sim.port, path: '/ws', timeout: 10000, headers: {
          Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
          'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==', ...headers } });
        req.on('upgrade', (res, socket) => { socket.destroy(); resolve(101); });
        req.on('response', (res) => { res.resume(); resolve(res.statusCode); });
        req.on('error', () => resolve('closed'));
        req.on('timeout', () => { req.destroy(); resolve('timeout'); });
        req.end();
      });
      assert.equal(await handshake({ Origin: `http://127.0.0.1:${sim.port}` }), 101);
      assert.notEqual(await handshake({ Origin: 'http://evil.example' }), 101);
      assert.notEqual(await handshake({ Host: `evil.example:${sim.port}`, Origin: `http://evil.example:${sim.port}` }), 101);
      const page403 = await new Promise((resolve) => {
        http.get({ host: '127.0.0.1', port: sim.port, path: '/', headers: { Host: `evil.example:${sim.port}` } },
          (res) => { res.resume(); resolve(res.statusCode); });
      });
      assert.equal(page403, 403);
      assert.match(sim.err, /refused WebSocket with Host/);
    });

    test('garbage frames are refused and the run goes on', async () => {
      const before = await page.evaluate(() => state.time);
      const open = await page.evaluate(async () => {
        const ws = new WebSocket(`ws://${location.host}/ws`);
        await new Promise((resolve) => { ws.onopen = resolve; });
        for (const junk of ['garbage', '{"cmd":', '[]', '{"cmd":"press","key":"Z"}', '{"cmd":"analog","pin":"PC4","volts":1e3}',
          '{"cmd":"speed","speed":-1}', 'x'.repeat(100000)]) ws.send(junk);
        ws.send(new Uint8Array([0, 1, 2, 255]));
        await new Promise((resolve) => setTimeout(resolve, 200));
        const state = ws.readyState;
        ws.close();
        return state === WebSocket.OPEN;
      });
      assert.ok(open, 'the connection stays open');
      await page.click('#keypad button[data-key="9"]');
      await page.waitForFunction(() => state.lcd.text[1].startsWith('9'), WAIT);
      assert.ok((await page.evaluate(() => state.time)) > before);
      assert.equal(sim.exited, null);
      assert.match(sim.err, /refused a message \(not JSON\)/);
      assert.match(sim.err, /refused a message \(no keypad key "Z"\)/);
    });

    test('reset reboots the board', async () => {
      const { boot, time } = await page.evaluate(() => ({ boot: state.boot, time: state.time }));
      await page.click('#reset');
      await page.waitForFunction((b) => state.boot !== b, WAIT, boot);
      assert.ok((await page.evaluate(() => state.time)) < time, 'virtual time starts again');
      await page.waitForFunction(() => state.lcd.text[0].startsWith('TORVAL64'), WAIT);
      // Held still, the new run's console is looked at whole: a page that joins now gets it
      // from the run's start, and this page shows its latest lines.
      await page.click('#pause');
      await page.waitForFunction(() => state.paused === true, WAIT);
      const joined = await page.evaluate(() => new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://${location.host}/ws`);
        ws.onmessage = (e) => { ws.close(); resolve(JSON.parse(e.data).console); };
        ws.onerror = () => reject(new Error('the WebSocket failed'));
      }));
      assert.ok(joined.trimStart().startsWith(BANNER), `the console starts with the banner: ${JSON.stringify(joined.slice(0, 60))}`);
      assert.ok(!joined.includes('ADC2: 4095'), 'the console starts afresh');
      const tail = joined.replace(/\r/g, '').slice(-1000);
      await page.waitForFunction((t) => document.getElementById('console').textContent.endsWith(t), WAIT, tail);
      assert.ok(!(await consoleText(page)).includes('ADC2: 4095'), 'the page starts its console afresh');
      await page.click('#pause');
      await page.waitForFunction(() => state.paused === false, WAIT);
    });
  });
});
