// The service-worker page script in a real Chromium: the text comes from the product's own builder (the file named by
// ORVEL_SW_SCRIPT, written by print_service_worker_script.exe) and is added the way the host adds it, before any
// script of each new document. It goes in through the DevTools command Page.addScriptToEvaluateOnNewDocument, the one
// that AddScriptToExecuteOnDocumentCreated rests on: playwright's addInitScript would wrap the text in a function of
// its own, which hides a script that declares globals.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

import { eventually, findOnPath } from './support.mjs';

const INSECURE_HOST = 'insecure.test';  // mapped to 127.0.0.1; not a loopback name, so not a secure context

const PAGE = '<!doctype html><meta charset="utf-8"><title>page</title><script>window.pageRan = true;</script>';
const WORKER = `self.addEventListener('install', function () { self.skipWaiting(); });
self.addEventListener('activate', function (event) { event.waitUntil(self.clients.claim()); });
self.addEventListener('fetch', function () {});
`;

let script;
let server;
let origin;
let insecureOrigin;
let userDataDir;
let context;
const hits = new Map();

function servedCount(pathname) {
  return hits.get(pathname) || 0;
}

before(async () => {
  const scriptFile = process.env.ORVEL_SW_SCRIPT;
  assert.ok(scriptFile, 'ORVEL_SW_SCRIPT must name the file with the built script');
  script = fs.readFileSync(scriptFile, 'utf8');
  assert.ok(script.trim().length > 0, `${scriptFile} is empty`);

  const executablePath = findOnPath('chromium');
  assert.ok(executablePath, 'chromium not found on PATH (scripts/install-deps.sh installs it)');

  server = http.createServer((request, response) => {
    const pathname = new URL(request.url, 'http://127.0.0.1').pathname;
    hits.set(pathname, servedCount(pathname) + 1);
    if (pathname.endsWith('.js')) {
      response.writeHead(200, { 'Content-Type': 'text/javascript', 'Cache-Control': 'no-store' });
      response.end(WORKER);
    } else if (pathname.endsWith('/') || pathname.endsWith('.html')) {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      response.end(PAGE);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  origin = `http://127.0.0.1:${port}`;
  insecureOrigin = `http://${INSECURE_HOST}:${port}`;

  userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-sw-profile-'));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath,
    headless: true,
    args: [
      '--headless',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--host-resolver-rules=MAP ${INSECURE_HOST} 127.0.0.1`,
    ],
  });
});

after(async () => {
  await context?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  if (userDataDir) fs.rmSync(userDataDir, { recursive: true, force: true });
});

// A new page of the shared profile. initScripts run first (to spoil the page's navigator), then the product script
// when withScript is set, each at the top level of every new document of the page. errors collects uncaught
// exceptions and unhandled rejections of the page.
async function openPage({ withScript, initScripts = [] }) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  const session = await context.newCDPSession(page);
  await session.send('Page.enable');  // Chromium runs a session's new-document scripts only with its Page domain on
  for (const source of [...initScripts, ...(withScript ? [script] : [])]) {
    await session.send('Page.addScriptToEvaluateOnNewDocument', { source });
  }
  return { page, errors };
}

// Lets every pending reaction of the page run, so an unhandled rejection has been reported.
async function settle(page) {
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

// What the page's register() call gives; a real registration would fetch the worker, settle only after that fetch
// and be a ServiceWorkerRegistration.
function registerOutcome(page, scriptUrl, scope) {
  return page.evaluate(async ([url, scopeUrl]) => {
    const pending = navigator.serviceWorker.register(url, { scope: scopeUrl });
    let settledEarly = false;
    pending.then(() => { settledEarly = true; });
    await Promise.resolve();
    await Promise.resolve();
    const registration = await pending;
    const unregistered = await registration.unregister();
    const updated = await registration.update();
    return {
      isPromise: pending instanceof Promise,
      settledEarly,
      isSubstitute: typeof registration === 'object' && registration !== null &&
        !(registration instanceof ServiceWorkerRegistration),
      unregistered,
      updatedIsUndefined: updated === undefined,
    };
  }, [scriptUrl, scope]);
}

const SUBSTITUTED = {
  isPromise: true,
  settledEarly: true,
  isSubstitute: true,
  unregistered: true,
  updatedIsUndefined: true,
};

function registrationScopes(page) {
  return page.evaluate(async () =>
    (await navigator.serviceWorker.getRegistrations()).map((registration) => registration.scope).sort());
}

describe('service-worker script', () => {
  test('without the script the page registers real service workers', async () => {
    const { page, errors } = await openPage({ withScript: false });
    await page.goto(`${origin}/`);
    await page.evaluate(async () => {
      await navigator.serviceWorker.register('/sw.js', { scope: '/' });
      await navigator.serviceWorker.register('/sw.js', { scope: '/sub/' });
      await navigator.serviceWorker.ready;
    });
    assert.deepEqual(await registrationScopes(page), [`${origin}/`, `${origin}/sub/`]);
    assert.ok(servedCount('/sw.js') >= 1, 'the real register fetched the worker');
    await page.reload();
    assert.equal(await page.evaluate(() => navigator.serviceWorker.controller !== null), true,
      'the reloaded page is controlled by the worker');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('with the script every existing registration goes, and stays gone after a reload', async () => {
    const { page, errors } = await openPage({ withScript: true });
    await page.goto(`${origin}/`);
    await eventually(async () => (await registrationScopes(page)).length === 0, 'registrations removed');
    await page.reload();
    assert.deepEqual(await registrationScopes(page), []);
    assert.equal(await page.evaluate(() => navigator.serviceWorker.controller), null);
    assert.equal(await page.evaluate(() => window.pageRan), true);
    await settle(page);
    assert.deepEqual(errors, []);
    await page.close();

    // Seen from a page without the script too: the registrations are really gone, not hidden.
    const plain = await openPage({ withScript: false });
    await plain.page.goto(`${origin}/sub/page.html`);
    assert.deepEqual(await registrationScopes(plain.page), []);
    await plain.page.close();
  });

  test('register() resolves at once with a substitute and registers nothing', async () => {
    const { page, errors } = await openPage({ withScript: true });
    await page.goto(`${origin}/`);
    assert.deepEqual(await registerOutcome(page, '/sw-late.js', '/late/'), SUBSTITUTED);
    assert.deepEqual(await registrationScopes(page), []);
    await page.reload();
    assert.deepEqual(await registrationScopes(page), []);
    await settle(page);
    assert.deepEqual(errors, []);
    await page.close();

    const plain = await openPage({ withScript: false });
    await plain.page.goto(`${origin}/late/page.html`);
    assert.deepEqual(await registrationScopes(plain.page), []);
    assert.equal(await plain.page.evaluate(() => navigator.serviceWorker.controller), null);
    await plain.page.close();
    assert.equal(servedCount('/sw-late.js'), 0, 'the worker script was never fetched');
  });

  test('the script leaves no global behind', async () => {
    const globalsOf = async (withScript) => {
      const { page } = await openPage({ withScript });
      await page.goto(`${origin}/`);
      const names = await page.evaluate(() => Object.getOwnPropertyNames(window).sort());
      await page.close();
      return names;
    };
    assert.deepEqual(await globalsOf(true), await globalsOf(false));
  });

  const spoilt = [
    { name: 'a non-secure origin, which has no container', secure: false, initScripts: [] },
    { name: 'a container removed before the script', secure: true,
      initScripts: ['delete Navigator.prototype.serviceWorker;'] },
    { name: 'a container that throws when read', secure: true,
      initScripts: [`Object.defineProperty(Navigator.prototype, 'serviceWorker', {
        configurable: true, get: function () { throw new Error('container refused'); } });`] },
    { name: 'getRegistrations() rejecting', secure: true, registerReplaced: true,
      initScripts: [`ServiceWorkerContainer.prototype.getRegistrations = function () {
        return Promise.reject(new Error('registrations refused')); };`] },
    { name: 'getRegistrations() throwing', secure: true, registerReplaced: true,
      initScripts: [`ServiceWorkerContainer.prototype.getRegistrations = function () {
        throw new Error('registrations refused'); };`] },
  ];
  for (const c of spoilt) {
    test(`no error with ${c.name}`, async () => {
      const { page, errors } = await openPage({ withScript: true, initScripts: c.initScripts });
      await page.goto(`${c.secure ? origin : insecureOrigin}/`);
      assert.equal(await page.evaluate(() => window.isSecureContext), c.secure);
      assert.equal(await page.evaluate(() => window.pageRan), true);
      if (c.registerReplaced) {
        assert.deepEqual(await registerOutcome(page, '/sw-spoilt.js', '/spoilt/'), SUBSTITUTED);
        assert.equal(servedCount('/sw-spoilt.js'), 0, 'the worker script was never fetched');
      }
      await settle(page);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  // The check above is only worth something if page errors are seen at all.
  test('errors of init scripts and unhandled rejections are seen', async () => {
    const { page, errors } = await openPage({
      withScript: false,
      initScripts: ["throw new Error('thrown');", "Promise.reject(new Error('rejected'));"],
    });
    await page.goto(`${origin}/`);
    await settle(page);
    assert.equal(errors.some((e) => e.includes('thrown')), true, JSON.stringify(errors));
    assert.equal(errors.some((e) => e.includes('rejected')), true, JSON.stringify(errors));
    await page.close();
  });
});
