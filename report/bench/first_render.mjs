// Opens a report in headless Chromium, as the browser tests do, and prints
// in JSON how long its first view took: from the start of navigation to the
// page's mark "portlog-drawn" (the header, chart, notes and table drawn),
// with the marks in between.
//   node report/bench/first_render.mjs REPORT.html
import { launch, open } from '../test/helpers.mjs';

const browser = await launch();
try {
  const { page } = await open(browser, process.argv[2]);
  const marks = await page.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    const out = { responseEnd: nav.responseEnd, domInteractive: nav.domInteractive };
    for (const m of performance.getEntriesByType('mark')) out[m.name] = m.startTime;
    return out;
  });
  console.log(JSON.stringify(marks));
} finally {
  await browser.close();
}
