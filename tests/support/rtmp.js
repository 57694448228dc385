// A real RTMP ingest on loopback for stream tests: Debian's nginx with its
// RTMP module, as one process (no master, no daemon), so stopping that one
// process starves every stream sent to it. `ffprobe` reads back what
// arrived.
//
//   const ingest = await startRtmpIngest();
//   await studio.setStreamDestination(ingest.server, 'key');   // rtmp://127.0.0.1:PORT/live
//   await ingest.probe('key');                                 // ['video', 'audio']
//   ingest.freeze(); ... ingest.thaw();
//   await ingest.stop();

import { execFile, spawn } from 'node:child_process';
import { accessSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { killOnExit } from './exit-cleanup.js';
import { freePort } from './network.js';

const RTMP_MODULE = '/usr/lib/nginx/modules/ngx_rtmp_module.so';
const START_TIMEOUT_MS = 10000;

/** Whether nginx with its RTMP module and ffprobe are installed. */
export function rtmpInstalled() {
  try {
    for (const path of [RTMP_MODULE, '/usr/sbin/nginx', '/usr/bin/ffprobe']) accessSync(path);
    return true;
  } catch {
    return false;
  }
}

function config({ port, dir }) {
  return [
    `load_module ${RTMP_MODULE};`,
    'daemon off;',
    'master_process off;',
    `pid ${join(dir, 'nginx.pid')};`,
    `error_log ${join(dir, 'error.log')} info;`,
    'events { worker_connections 64; }',
    `rtmp { server { listen 127.0.0.1:${port}; application live { live on; record off; } } }`,
    '',
  ].join('\n');
}

function listening(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port }, () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

/**
 * Starts the ingest on a free loopback port.
 * @returns {Promise<{port: number, server: string, pid: number, probe: (key: string) => Promise<string[]>,
 *   freeze: () => void, thaw: () => void, stop: () => Promise<void>}>}
 *   `server` is the address OBS streams to; `probe` lists the codec types of a stream that arrived
 */
export async function startRtmpIngest() {
  const port = await freePort();
  const dir = mkdtempSync(join(tmpdir(), 'nuvra-rtmp-'));
  const conf = join(dir, 'nginx.conf');
  writeFileSync(conf, config({ port, dir }));
  const child = killOnExit(spawn('/usr/sbin/nginx', ['-p', dir, '-c', conf, '-e', join(dir, 'error.log')], { stdio: ['ignore', 'ignore', 'pipe'] }));
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGCONT');
      child.kill('SIGKILL');
      await new Promise((resolve) => child.once('exit', resolve));
    }
    rmSync(dir, { recursive: true, force: true });
  };
  const deadline = Date.now() + START_TIMEOUT_MS;
  while (!(await listening(port))) {
    if (child.exitCode !== null || Date.now() > deadline) {
      await stop();
      throw new Error(`the RTMP ingest did not start on port ${port}: ${stderr}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const server = `rtmp://127.0.0.1:${port}/live`;
  return {
    port,
    server,
    pid: child.pid,
    probe: (key) =>
      new Promise((resolve, reject) => {
        execFile(
          'ffprobe',
          ['-v', 'error', '-rw_timeout', '4000000', '-show_entries', 'stream=codec_type', '-of', 'csv=p=0', `${server}/${key}`],
          { timeout: 20000 },
          (error, stdout, stderrText) => (error ? reject(new Error(`ffprobe failed: ${stderrText || error.message}`)) : resolve(stdout.split('\n').map((line) => line.trim()).filter(Boolean))),
        );
      }),
    freeze: () => child.kill('SIGSTOP'),
    thaw: () => child.kill('SIGCONT'),
    stop,
  };
}
