// Network helpers for tests and benchmarks of the companion, the relay and OBS.
//
//   const port = await freePort();

import { createServer } from 'node:net';

// Below Linux's range for ephemeral ports (32768 and up): a port the kernel
// hands out there may meanwhile become the local end of some test's client
// connection, and then a server can no longer bind it.
const FIRST_PORT = 20000;
const PORTS = 12768;

function listensOn(port) {
  return new Promise((resolve) => {
    const server = createServer();
    server.unref();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

/**
 * A TCP port on 127.0.0.1 that nothing listens on right now, picked at random
 * outside the ephemeral range.
 * @returns {Promise<number>}
 */
export async function freePort() {
  for (;;) {
    const port = FIRST_PORT + Math.floor(Math.random() * PORTS);
    if (await listensOn(port)) return port;
  }
}
