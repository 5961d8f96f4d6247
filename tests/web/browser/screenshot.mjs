// The picture of the web panel in the README: headless Chromium on a board running with
// waveforms on both analog inputs, paused while the PWM still runs (slowed down, so the page is up before the PWM stops).
//   node tests/web/browser/screenshot.mjs docs/web-panel.png   (with TORVAL_SIM_EXE, TORVAL_FIRMWARE_ELF)
import { launchBrowser, openPanel, startSim } from './harness.mjs';

const out = process.argv[2] || 'web-panel.png';
const sim = await startSim(['--speed', '0.2', '--analog', 'PC4=sine:1.65,1.2,10Hz', '--analog', 'PB1=triangle:1.2,0.9,25Hz']);
const browser = await launchBrowser();
try {
  const { page } = await openPanel(browser, sim.url);
  await page.select('#span', '0.1');
  await page.waitForFunction(() => state.lcd.text[0].startsWith('TORVAL64') && state.pwm.running, { timeout: 20000 });
  await page.click('#keypad button[data-key="5"]');
  await page.waitForFunction(() => state.lcd.text[1].startsWith('5') && state.time > 1.3, { timeout: 20000 });
  await page.click('#pause');
  await page.waitForFunction(() => state.paused, { timeout: 20000 });
  await page.screenshot({ path: out, fullPage: true });
  console.log(`wrote ${out}`);
} finally {
  await browser.close();
  await sim.stop();
}
