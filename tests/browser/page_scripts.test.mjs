// The page scripts and the generated player page in a real Chromium. The texts come from the product's own builders
// (the folder named by ORVEL_PAGE_SCRIPTS, written by print_page_scripts.exe from the values in the JSON file named
// by ORVEL_PAGE_INPUT) and go in as the host adds them: Page.addScriptToEvaluateOnNewDocument, in the windows' order,
// after a small stand-in for window.chrome.webview that hands every posted message to the test.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

import { eventually, findOnPath } from './support.mjs';

const WEBVIEW_STANDIN = `(function () {
  window.chrome = window.chrome || {};
  window.chrome.webview = { postMessage: function (m) { window.__orvelPost(m); } };
})();`;

// Draws a known colour, so that covering overlays show in screenshots; records the keys that reach the page.
const PAGE = (title) => `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head>
<body style="margin:0;background:rgb(0,128,0);height:100vh">
<button id="own">own</button>
<script>
window.keysSeen = [];
window.addEventListener('keydown', function (e) {
  if (e.key.length === 1) window.keysSeen.push((e.ctrlKey ? 'Ctrl+' : '') + (e.shiftKey ? 'Shift+' : '') + e.key);
});
</script></body></html>`;

let texts;
let input;
let server;
let origin;
let userDataDir;
let browserContext;
const requested = [];

before(async () => {
  const folder = process.env.ORVEL_PAGE_SCRIPTS;
  const inputFile = process.env.ORVEL_PAGE_INPUT;
  assert.ok(folder && inputFile, 'ORVEL_PAGE_SCRIPTS and ORVEL_PAGE_INPUT must be set');
  input = JSON.parse(fs.readFileSync(inputFile, 'utf8'));
  texts = {};
  for (const name of ['loader.js', 'print_block.js', 'watermark.js', 'print_button.js', 'nav_bar.js',
    'player_page.html']) {
    texts[name] = fs.readFileSync(path.join(folder, name), 'utf8');
    assert.ok(texts[name].length > 0, `${name} is empty`);
  }
  const executablePath = findOnPath('chromium');
  assert.ok(executablePath, 'chromium not found on PATH (scripts/install-deps.sh installs it)');

  server = http.createServer((request, response) => {
    requested.push(request.url);
    const pathname = new URL(request.url, 'http://127.0.0.1').pathname;
    if (pathname === '/stalled.png') return;  // never answered: the document's load event never comes
    if (pathname === '/generated.html') {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      response.end(texts['player_page.html']);
    } else if (pathname === '/stalled.html') {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end(PAGE('stalled').replace('</body>', '<img src="/stalled.png"></body>'));
    } else if (pathname === '/late.html') {
      // The document's tail comes after 6 s (its DOMContentLoaded then), and its image never: no load event.
      const [head, tail] = PAGE('late').split('<script>');
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      response.write(head + '<img src="/stalled.png">');
      setTimeout(() => response.end('<script>' + tail), 6000);
    } else if (pathname === '/slow.html') {
      // Not even its headers for 8 s: the page that asked for it stays in the view, unloading.
      setTimeout(() => {
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
        response.end(PAGE('slow'));
      }, 8000);
    } else if (pathname === '/long.html' || pathname === '/long-quirks.html') {
      // Wider and taller than the view: it shows both scroll bars.
      const page = PAGE('long').replace('height:100vh', 'height:3000px;width:3000px');
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      response.end(pathname === '/long.html' ? page : page.replace('<!doctype html>', ''));
    } else if (pathname === '/boxed.html') {
      // As many sites' style sheets do: every box sized with its padding and border.
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      response.end(PAGE('boxed').replace('</head>', '<style>*, *::before, *::after { box-sizing: border-box; }</style></head>'));
    } else if (pathname.endsWith('.html')) {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      response.end(PAGE(pathname));
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;

  userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-pages-profile-'));
  browserContext = await chromium.launchPersistentContext(userDataDir, {
    executablePath,
    headless: true,
    viewport: { width: 800, height: 600 },
    args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    ignoreDefaultArgs: ['--hide-scrollbars'],  // pages show their scroll bars, as in the program
  });
});

after(async () => {
  await browserContext?.close();
  if (server) {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
  if (userDataDir) fs.rmSync(userDataDir, { recursive: true, force: true });
});

// A page with the given product scripts, in order; posted collects every message the page's documents post.
async function openPage(scriptNames) {
  const page = await browserContext.newPage();
  const posted = [];
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.exposeFunction('__orvelPost', (message) => { posted.push(message); });
  const session = await browserContext.newCDPSession(page);
  await session.send('Page.enable');
  for (const source of [WEBVIEW_STANDIN, ...scriptNames.map((name) => texts[name])]) {
    await session.send('Page.addScriptToEvaluateOnNewDocument', { source });
  }
  return { page, posted, errors };
}

const PLAYER_PDF = ['loader.js', 'print_block.js', 'watermark.js', 'print_button.js'];
const INIT = ['print_block.js', 'nav_bar.js'];

describe('player scripts', () => {
  test('the watermark shows its text exactly and comes back when removed', async () => {
    const { page, errors } = await openPage(PLAYER_PDF);
    await page.goto(`${origin}/doc.html`);
    const mark = page.locator('#kembra-watermark');
    assert.equal(await mark.evaluate((e) => e.textContent), input.watermark);
    assert.equal(await mark.evaluate((e) => getComputedStyle(e).pointerEvents), 'none');
    await page.evaluate(() => document.getElementById('kembra-watermark').remove());
    await eventually(() => page.evaluate(() => !!document.getElementById('kembra-watermark')), 'watermark back');
    assert.equal(await mark.evaluate((e) => e.textContent), input.watermark);
    // A click goes through the overlay to the page.
    await page.evaluate(() => { window.ownClicked = false; document.getElementById('own').onclick = () => { window.ownClicked = true; }; });
    await page.click('#own');
    assert.equal(await page.evaluate(() => window.ownClicked), true);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('the print button posts requestPrint and comes back when removed', async () => {
    const { page, posted, errors } = await openPage(PLAYER_PDF);
    await page.goto(`${origin}/doc.html`);
    const button = page.locator('#kembra-print-btn');
    assert.equal(await button.getAttribute('title'), 'Print');
    assert.equal(await button.textContent(), '\u{1F5A8}');
    const box = await button.boundingBox();
    assert.deepEqual([Math.round(800 - box.x - box.width), Math.round(600 - box.y - box.height)], [24, 24]);
    await page.evaluate(() => document.getElementById('kembra-print-btn').remove());
    await eventually(() => page.evaluate(() => !!document.getElementById('kembra-print-btn')), 'button back');
    await page.waitForTimeout(600);  // the loader overlay has faded
    await button.click();
    await eventually(() => posted.includes('requestPrint'), 'requestPrint posted');
    assert.deepEqual(posted, ['requestPrint']);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('window.print posts requestPrint and cannot be replaced', async () => {
    const { page, posted } = await openPage(PLAYER_PDF);
    await page.goto(`${origin}/doc.html`);
    const outcome = await page.evaluate(() => {
      const before = window.print;
      window.print = function () { window.replaced = true; };
      let redefined = 'no error';
      try {
        Object.defineProperty(window, 'print', { value: function () {} });
      } catch (e) {
        redefined = e.name;
      }
      window.print();
      return { same: window.print === before, redefined, replaced: !!window.replaced };
    });
    assert.deepEqual(outcome, { same: true, redefined: 'TypeError', replaced: false });
    await eventually(() => posted.length === 1, 'one message');
    assert.deepEqual(posted, ['requestPrint']);
    await page.close();
  });

  test('Ctrl+S, Ctrl+Shift+S and Ctrl+O never reach the page; Ctrl+P posts; Ctrl+Shift+P passes', async () => {
    for (const scripts of [PLAYER_PDF, INIT]) {
      const { page, posted } = await openPage(scripts);
      await page.goto(`${origin}/doc.html`);
      for (const key of ['Control+s', 'Control+Shift+S', 'Control+o', 'Control+Shift+O', 'Control+p']) {
        await page.keyboard.press(key);
      }
      await page.keyboard.press('Control+Shift+P');
      await page.keyboard.press('x');
      assert.deepEqual(await page.evaluate(() => window.keysSeen),
        ['Ctrl+Shift+P', 'x'], scripts.join(','));
      await eventually(() => posted.length === 1, 'Ctrl+P posted');
      assert.deepEqual(posted, ['requestPrint']);
      await page.close();
    }
  });

  test('the loader covers the page and is gone by about 5.5 s without a load event', async () => {
    const { page } = await openPage(PLAYER_PDF);
    const started = Date.now();
    await page.goto(`${origin}/stalled.html`, { waitUntil: 'domcontentloaded' });
    const loader = page.locator('#kembra-full-loader');
    assert.equal(await loader.count(), 1);
    assert.equal(await loader.evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(32, 32, 32)');
    assert.match(await loader.textContent(), /جاري التحميل\.\.\. Loading\.\.\./);
    assert.equal(await page.evaluate(() => document.readyState), 'interactive', 'the load event is still pending');
    await eventually(async () => (await loader.count()) === 0, 'loader removed', 7000);
    const gone = Date.now() - started;
    assert.ok(gone >= 4500 && gone <= 6500, `removed after ${gone} ms`);
    await page.close();
  });

  test('a document whose DOMContentLoaded comes after 5 s and whose load event never comes is not left covered',
    async () => {
      const { page } = await openPage(PLAYER_PDF);
      // Whether the overlay is in the document, every 50 ms, in ms since the document started.
      await page.addInitScript(() => {
        window.loaderSeen = [];
        setInterval(() => {
          window.loaderSeen.push([performance.now(), !!document.getElementById('kembra-full-loader')]);
        }, 50);
      });
      await page.goto(`${origin}/late.html`, { waitUntil: 'domcontentloaded', timeout: 20000 });
      assert.equal(await page.evaluate(() => document.readyState), 'interactive', 'the load event is still pending');
      await page.waitForTimeout(6000);  // longer than the overlay's 5 s and its fade
      const seen = await page.evaluate(() => window.loaderSeen);
      const parsed = await page.evaluate(() => performance.getEntriesByType('navigation')[0].domContentLoadedEventStart);
      assert.ok(parsed >= 5900, `DOMContentLoaded at ${parsed} ms`);
      assert.ok(seen.at(-1)[0] >= parsed + 5500, `seen until ${seen.at(-1)[0]} ms`);
      const late = seen.filter(([at, present]) => present && at > 5600).map(([at]) => Math.round(at));
      assert.deepEqual(late, [], 'the overlay covers the page after 5.5 s');
      await page.close();
    });

  test('after a load event the loader fades out at once', async () => {
    const { page } = await openPage(PLAYER_PDF);
    await page.goto(`${origin}/doc.html`);
    const started = Date.now();
    await eventually(async () => (await page.locator('#kembra-full-loader').count()) === 0, 'loader removed', 3000);
    assert.ok(Date.now() - started < 1500);
    assert.equal(await page.evaluate(() => document.elementFromPoint(400, 300).tagName), 'BODY');
    await page.close();
  });
});

describe('generated page', () => {
  test('posts pageLoaded once, before the framed content loaded; the address stays inside the src', async () => {
    const { page, posted, errors } = await openPage(['loader.js', 'print_block.js']);
    await page.goto(`${origin}/generated.html`, { waitUntil: 'domcontentloaded' });
    await eventually(() => posted.length >= 1, 'pageLoaded posted');
    await page.waitForTimeout(300);
    assert.deepEqual(posted, ['pageLoaded']);
    assert.equal(await page.title(), input.title);
    const frame = page.locator('iframe');
    assert.equal(await frame.getAttribute('src'), input.url);
    assert.equal(await frame.getAttribute('allowfullscreen'), '');
    const expected = new URL(input.url, `${origin}/generated.html`);
    await eventually(() => requested.includes(expected.pathname + expected.search), `${expected.href} requested`);
    const mark = page.locator('body > div').first();
    // The HTML parser turns every CR LF of its input into LF; nothing else of the text may change.
    assert.equal(await mark.evaluate((e) => e.textContent), input.watermark.replace(/\r\n/g, '\n'));
    assert.equal(await mark.evaluate((e) => getComputedStyle(e).zIndex), '9999');
    assert.equal(await page.locator('script').count(), 1);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('init toolbar', () => {
  // The toolbar's place, read once its transitions have ended (hovering scales it, which a bounding box shows).
  async function toolbarPlace(page) {
    await page.waitForTimeout(400);
    return page.evaluate(() => {
      const nav = document.getElementById('kembra-nav-container');
      return [nav.offsetLeft, nav.offsetTop];
    });
  }

  test('four buttons post their messages; all but Fullscreen show the navigation loader', async () => {
    const { page, posted } = await openPage(INIT);
    await page.goto(`${origin}/site-a.html`);
    const buttons = page.locator('#kembra-nav-container button');
    assert.deepEqual(await buttons.locator('.nav-text').allTextContents(), ['Home', 'Back', 'Reload', 'Fullscreen']);
    assert.deepEqual(await buttons.evaluateAll((all) => all.map((b) => b.firstChild.textContent)),
      ['\u{1F3E0}', '\u2190', '\u21BB', '\u26F6']);
    await buttons.nth(3).click();
    assert.equal(await page.locator('#kembra-full-loader').count(), 0, 'Fullscreen shows no loader');
    await buttons.nth(2).click();
    assert.equal(await page.locator('#kembra-full-loader').evaluate((e) => e.style.display), 'flex');
    await eventually(() => posted.length === 2, 'two messages');
    assert.deepEqual(posted, ['btn_fullscreen', 'btn_reload']);
    await page.close();
  });

  test('leaving a page covers it with the light loader, which goes after 5 s while the next page is slow', async () => {
    const { page } = await openPage(INIT);
    // Handed over as they are taken: the leaving page cannot be asked while its navigation is pending.
    const seen = [];
    await page.exposeFunction('loaderSample', (sample) => { seen.push(sample); });
    await page.goto(`${origin}/site-a.html`);
    assert.equal(await page.locator('#kembra-full-loader').count(), 0);
    // The loader's display, whether it is what shows at the view's centre, and its colour, every 50 ms, in ms since
    // the page began to leave.
    await page.evaluate(() => {
      const left = performance.now();
      setInterval(() => {
        const loader = document.getElementById('kembra-full-loader');
        window.loaderSample([performance.now() - left, loader ? loader.style.display : null,
          !!document.elementFromPoint(400, 300).closest('#kembra-full-loader'),
          loader ? getComputedStyle(loader).backgroundColor : null]);
      }, 50);
      location.href = '/slow.html';
    });
    await page.waitForTimeout(6000);  // the next page answers after 8 s: this one is still in the view
    assert.ok(seen.length && seen.at(-1)[0] >= 5800, `seen until ${seen.at(-1)?.[0]} ms`);
    const covered = ([, display, onTop, colour]) => display === 'flex' && onTop && colour === 'rgba(255, 255, 255, 0.7)';
    const uncovered = ([, display, onTop]) => display === 'none' && !onTop;
    const at = (from, to) => seen.filter(([time]) => time >= from && time < to);
    assert.ok(at(200, 4800).length > 40 && at(5200, Infinity).length > 5, JSON.stringify(seen));
    assert.ok(at(200, 4800).every(covered), `covered from 0.2 s to 4.8 s: ${JSON.stringify(seen)}`);
    assert.ok(at(5200, Infinity).every(uncovered), `uncovered from 5.2 s: ${JSON.stringify(seen)}`);
    await page.close();
  });

  test('a drag past 3 px moves the toolbar, never presses the button under it, and the place is kept', async () => {
    const { page, posted } = await openPage(INIT);
    await page.goto(`${origin}/site-a.html`);
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    assert.deepEqual(await toolbarPlace(page), [20, 20]);

    // Pressed on Home, dragged, released over Home again (it travels with the pointer).
    const home = await page.locator('#kembra-nav-container button').first().boundingBox();
    const x = home.x + home.width / 2;
    const y = home.y + home.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 60, y + 40, { steps: 6 });
    await page.waitForTimeout(400);  // the toolbar's transition has caught up: the pointer is over Home again
    assert.equal(await page.evaluate(([px, py]) => document.elementFromPoint(px, py).closest('button') ===
      document.querySelector('#kembra-nav-container button'), [x + 60, y + 40]), true);
    await page.mouse.up();
    assert.deepEqual(await toolbarPlace(page), [80, 60]);
    assert.deepEqual(posted, [], 'the release at the end of the drag pressed nothing');
    const stored = await page.evaluate(() => [localStorage.getItem('kb_nx'), localStorage.getItem('kb_ny')]);
    assert.deepEqual(stored, ['80', '60']);

    // A move of 3 px or less is a click.
    const back = await page.locator('#kembra-nav-container button').nth(1).boundingBox();
    await page.mouse.move(back.x + 5, back.y + 5);
    await page.mouse.down();
    await page.mouse.move(back.x + 8, back.y + 8);
    await page.mouse.up();
    await eventually(() => posted.length === 1, 'btn_back posted');
    assert.deepEqual(posted, ['btn_back']);

    // The next page of the same site shows it at the stored place.
    await page.goto(`${origin}/site-b.html`);
    assert.deepEqual(await toolbarPlace(page), [80, 60]);
    await page.close();
  });

  // The toolbar as the pointer over it opens it out (labels shown, enlarged): its place, the box it shows on the
  // screen, and the view's size. Every button must be inside the view then.
  async function openBox(page) {
    const [left, top] = await toolbarPlace(page);
    await page.mouse.move(left + 12, top + 12);
    await page.waitForTimeout(500);
    const box = await page.evaluate(() => {
      const nav = document.getElementById('kembra-nav-container');
      const shown = nav.getBoundingClientRect();
      const labels = [...nav.querySelectorAll('.nav-text')].map((label) => label.offsetWidth);
      // The view without its scroll bars.
      const root = document.compatMode === 'BackCompat' ? document.body : document.documentElement;
      return { place: [nav.offsetLeft, nav.offsetTop], left: shown.left, top: shown.top, right: shown.right,
        bottom: shown.bottom, view: [root.clientWidth, root.clientHeight], labels };
    });
    assert.ok(box.labels.every((width) => width > 20), `the toolbar opened out: ${JSON.stringify(box)}`);
    await page.mouse.move(box.view[0] / 2, box.view[1] / 2);
    return box;
  }

  // At an edge of the view, to the few pixels that the opened width, reckoned from the labels' texts, may be off.
  const near = (value, edge) => Math.abs(value - edge) <= 4;

  function assertInside(box, what) {
    assert.ok(box.left >= 0 && box.top >= 0 && box.right <= box.view[0] && box.bottom <= box.view[1],
      `${what}: ${JSON.stringify(box)}`);
  }

  async function storedPlace(page) {
    return page.evaluate(() => [localStorage.getItem('kb_nx'), localStorage.getItem('kb_ny')].map(Number));
  }

  // Pressed on the grip, moved in steps by (dx, dy) and released there; gives the toolbar's place and size just
  // before the release, with the view's size.
  async function drag(page, dx, dy) {
    const [left, top] = await toolbarPlace(page);
    const x = left + 18;
    const y = top + 24;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + dx, y + dy, { steps: 12 });
    const held = await page.evaluate(() => {
      const nav = document.getElementById('kembra-nav-container');
      return [parseFloat(nav.style.left), parseFloat(nav.style.top), nav.offsetWidth, nav.offsetHeight,
        innerWidth, innerHeight];
    });
    await page.mouse.up();
    return held;
  }

  test('a drag released outside the view stores a place that keeps the whole toolbar in it', async () => {
    const { page, posted } = await openPage(INIT);
    await page.goto(`${origin}/site-a.html`);
    // Which edges the opened toolbar then lies on, or the place it has.
    const cases = [
      { to: 'past the top left', dx: -420, dy: -320, expect: (b) => near(b.left, 0) && near(b.top, 0) },
      { to: 'past the bottom right', dx: 1200, dy: 900, expect: (b) => near(b.right, 800) && near(b.bottom, 600) },
      { to: 'past the right edge', dx: 1200, dy: 100, expect: (b) => near(b.right, 800) && b.place[1] === 120 },
      { to: 'past the bottom edge', dx: 100, dy: 900, expect: (b) => b.place[0] === 120 && near(b.bottom, 600) },
    ];
    for (const c of cases) {
      await page.evaluate(() => localStorage.clear());
      await page.reload();
      // It stays in the view while the pointer is out of it.
      const [x, y, width, height, viewWidth, viewHeight] = await drag(page, c.dx, c.dy);
      assert.ok(x >= 0 && y >= 0 && x + width <= viewWidth && y + height <= viewHeight,
        `${c.to}, before the release: (${x}, ${y}) ${width}x${height}`);
      const box = await openBox(page);
      assertInside(box, c.to);
      assert.ok(c.expect(box), `${c.to}: ${JSON.stringify(box)}`);
      assert.deepEqual(await storedPlace(page), box.place, c.to);
      // The next page of the site shows it there.
      await page.goto(`${origin}/site-b.html`);
      assert.deepEqual(await toolbarPlace(page), box.place, c.to);
      await page.goto(`${origin}/site-a.html`);
    }
    assert.deepEqual(posted, [], 'no drag pressed a button');
    await page.close();
  });

  test('a stored place outside the view is applied inside it, one stored in a larger view too', async () => {
    const { page } = await openPage(INIT);
    await page.goto(`${origin}/site-a.html`);
    const cases = [
      { stored: ['-385', '-285'], expect: (b) => near(b.left, 0) && near(b.top, 0) },
      { stored: ['5000', '4000'], expect: (b) => near(b.right, 800) && near(b.bottom, 600) },
      { stored: ['790', '300'], expect: (b) => near(b.right, 800) && b.place[1] === 300 },
      { stored: ['300', '590'], expect: (b) => b.place[0] === 300 && near(b.bottom, 600) },
      { stored: ['abc', ''], expect: (b) => b.place[0] === 20 && b.place[1] === 20 },
      { stored: ['5000', '4000'], page: 'boxed.html',
        expect: (b) => near(b.right, 800) && near(b.bottom, 600) },
      // Left of and above the scroll bars.
      ...['long.html', 'long-quirks.html'].map((page) => ({ stored: ['5000', '4000'], page,
        expect: (b) => b.view[0] < 790 && b.view[1] < 590 && near(b.right, b.view[0]) && near(b.bottom, b.view[1]) })),
    ];
    for (const c of cases) {
      await page.evaluate(([x, y]) => {
        localStorage.setItem('kb_nx', x);
        localStorage.setItem('kb_ny', y);
      }, c.stored);
      await page.goto(`${origin}/${c.page || 'site-b.html'}`);
      const box = await openBox(page);
      assertInside(box, c.stored.join());
      assert.ok(c.expect(box), `${c.stored}: ${JSON.stringify(box)}`);
    }

    // Dragged to the bottom right of a full screen, then back in the smaller window: on that page and the next.
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.evaluate(() => localStorage.clear());
    await page.goto(`${origin}/site-a.html`);
    await drag(page, 1200, 760);
    const full = await openBox(page);
    assert.ok(near(full.right, 1280) && near(full.bottom, 800), JSON.stringify(full));
    assert.deepEqual(await storedPlace(page), full.place);
    await page.setViewportSize({ width: 800, height: 600 });
    const resized = await openBox(page);
    assertInside(resized, 'the same page in the smaller view');
    assert.ok(near(resized.right, 800) && near(resized.bottom, 600), JSON.stringify(resized));
    await page.goto(`${origin}/site-b.html`);
    const next = await openBox(page);
    assertInside(next, 'the next page in the smaller view');
    assert.ok(near(next.right, 800) && near(next.bottom, 600), JSON.stringify(next));
    await page.close();
  });

  test('the toolbar comes back when the page removes it', async () => {
    const { page } = await openPage(INIT);
    await page.goto(`${origin}/site-a.html`);
    await page.evaluate(() => document.getElementById('kembra-nav-container').remove());
    await eventually(() => page.evaluate(() => !!document.getElementById('kembra-nav-container')), 'toolbar back');
    await page.close();
  });
});
