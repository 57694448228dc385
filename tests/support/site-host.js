// A stand-in for the static web host the product site is published on:
// serves web/ on a loopback port, adds the headers of web/_headers to every
// answer whose path matches a rule, answers folders with their index.html,
// and shows web/404.html with status 404 for anything it does not have.
//
//   const site = await serveSite({ '/downloads/x': 'file body' });
//   const response = await fetch(`${site.baseUrl}/downloads/x`);
//   ...
//   await site.close();

import { readFileSync } from 'node:fs';
import { readFile, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

import { CONTENT_TYPES } from './static-web.js';

const WEB_ROOT = resolve(fileURLToPath(new URL('../../web', import.meta.url)));

/**
 * The rules of a headers file: a path pattern on a line of its own, then
 * its headers indented, "Name: value"; `*` in a pattern matches any rest of
 * the path.
 * @param {string} text
 * @returns {{pattern: RegExp, headers: [string, string][]}[]}
 */
export function parseHeaders(text) {
  const rules = [];
  for (const line of text.split('\n')) {
    if (line.trim() === '') continue;
    if (/^\s/.test(line)) {
      const at = line.indexOf(':');
      if (at < 0 || rules.length === 0) throw new Error(`_headers: not a header line: ${JSON.stringify(line)}`);
      rules.at(-1).headers.push([line.slice(0, at).trim(), line.slice(at + 1).trim()]);
    } else {
      const source = line.trim().split('*').map((part) => part.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('.*');
      rules.push({ pattern: new RegExp(`^${source}$`), headers: [] });
    }
  }
  return rules;
}

async function readIfFile(file) {
  try {
    const info = await stat(file);
    if (info.isDirectory()) return readIfFile(join(file, 'index.html'));
    return { body: await readFile(file), type: CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' };
  } catch {
    return null;
  }
}

/**
 * Starts the host.
 * @param {Record<string, string>} [extraFiles] further files by URL path (for example a download)
 * @returns {Promise<{baseUrl: string, close: () => Promise<void>}>}
 */
export async function serveSite(extraFiles = {}) {
  const rules = parseHeaders(readFileSync(join(WEB_ROOT, '_headers'), 'utf8'));
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    for (const rule of rules) {
      if (rule.pattern.test(path)) for (const [name, value] of rule.headers) response.setHeader(name, value);
    }
    let found = null;
    if (Object.hasOwn(extraFiles, path)) {
      found = { body: extraFiles[path], type: CONTENT_TYPES[extname(path)] ?? 'application/octet-stream' };
    } else {
      const file = join(WEB_ROOT, path);
      // The host keeps its own rules file to itself.
      const inside = file === WEB_ROOT || file.startsWith(WEB_ROOT + sep);
      if (inside && path !== '/_headers') found = await readIfFile(file);
    }
    if (found) {
      response.writeHead(200, { 'Content-Type': found.type }).end(found.body);
      return;
    }
    response.writeHead(404, { 'Content-Type': CONTENT_TYPES['.html'] }).end(await readFile(join(WEB_ROOT, '404.html')));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {
    baseUrl: `http://127.0.0.1:${server.address().port}`,
    close: () =>
      new Promise((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}
