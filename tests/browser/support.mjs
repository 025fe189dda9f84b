// Helpers shared by the browser tests.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

export function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir || '.', name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      if (fs.statSync(candidate).isFile()) return candidate;
    } catch {
      // not in this folder
    }
  }
  return null;
}

// Polls until check() gives a truthy value, which it returns; the browser does much of its work asynchronously.
export async function eventually(check, what, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.fail(`${what}: still not so after ${timeoutMs} ms (last: ${JSON.stringify(last)})`);
}
