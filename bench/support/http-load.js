// What the HTTP benchmarks share: checking for their tools, waiting for a
// server's port, an nginx configuration with headers like the companion's,
// one wrk run pinned to given CPUs, and the median of the rounds.
//
//   writeFileSync(conf, nginxConfig({ prefix, root: WEB, port, workers: 2 }));
//   await waitForPort(port);
//   const rate = wrk(`http://127.0.0.1:${port}/panel/js/app.js`, { cpus: '2,3', connections: 64, seconds: 5 });

import { execFileSync } from 'node:child_process';
import { createConnection } from 'node:net';
import { userInfo } from 'node:os';

/** Whether `command` is on the search path. */
export function hasCommand(command) {
  try {
    execFileSync('sh', ['-c', `command -v ${command}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/** Resolves once something accepts connections on 127.0.0.1:`port`; fails after 10 s. */
export async function waitForPort(port) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const open = await new Promise((resolveOpen) => {
      const socket = createConnection({ host: '127.0.0.1', port });
      socket.once('connect', () => {
        socket.destroy();
        resolveOpen(true);
      });
      socket.once('error', () => resolveOpen(false));
    });
    if (open) return;
    if (Date.now() > deadline) throw new Error(`nothing listens on ${port}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * An nginx configuration serving `root` on 127.0.0.1:`port` with headers
 * comparable to the companion's: no access log (it logs nothing per request),
 * "no-cache" on files, UTF-8 text types; sendfile on, as any production nginx
 * would have it. `gzipStatic` serves the .gz files beside the plain ones.
 * @param {{prefix: string, root: string, port: number, workers: number, gzipStatic?: boolean}} options
 */
export function nginxConfig({ prefix, root, port, workers, gzipStatic = false }) {
  return `
${process.getuid() === 0 ? `user ${userInfo().username};` : ''}
worker_processes ${workers};
pid ${prefix}/nginx.pid;
error_log ${prefix}/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  client_body_temp_path ${prefix}/body;
  proxy_temp_path ${prefix}/proxy;
  fastcgi_temp_path ${prefix}/fastcgi;
  uwsgi_temp_path ${prefix}/uwsgi;
  scgi_temp_path ${prefix}/scgi;
  types {
    text/html html;
    text/css css;
    text/javascript js mjs;
    image/svg+xml svg;
    application/json json;
  }
  charset utf-8;
  charset_types text/css text/javascript;
${gzipStatic ? '  gzip_static on;\n  gzip_vary on;\n' : ''}  server {
    listen 127.0.0.1:${port};
    root ${root};
    index index.html;
    add_header Cache-Control no-cache;
  }
}
`;
}

/**
 * Requests per second of one keep-alive wrk run; fails on any error answer.
 * @param {string} url
 * @param {{cpus: string, connections: number, seconds: number, headers?: string[]}} options
 *   `cpus` as taskset takes them; `headers` as "Name: value"
 */
export function wrk(url, { cpus, connections, seconds, headers = [] }) {
  const headerArgs = headers.flatMap((header) => ['-H', header]);
  const out = execFileSync('taskset', ['-c', cpus, 'wrk', '-t', '2', '-c', String(connections), '-d', `${seconds}s`, ...headerArgs, url], {
    encoding: 'utf8',
  });
  const rps = /Requests\/sec:\s+([\d.]+)/.exec(out);
  const errors = /Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)/.exec(out);
  if (!rps) throw new Error(`wrk printed no rate:\n${out}`);
  if (errors) throw new Error(`wrk saw errors for ${url}:\n${out}`);
  return Number(rps[1]);
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}
