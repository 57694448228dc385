// A WebSocket pass-through on loopback in front of OBS that counts the
// requests reaching OBS by type, whoever sends them: the companion's own
// session as well as every page behind its relay.
//
//   const proxy = await startCountingProxy(obs.port);
//   // point the companion at proxy.port
//   proxy.count('GetSourceScreenshot');   // 42
//   proxy.reset();
//   await proxy.close();

import { WebSocket, WebSocketServer } from 'ws';

const OP_REQUEST = 6;
const OP_BATCH = 8;

/** @param {number} obsPort OBS's WebSocket port on 127.0.0.1 */
export async function startCountingProxy(obsPort) {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0, handleProtocols: (protocols) => [...protocols][0] ?? false });
  await new Promise((resolve) => server.once('listening', resolve));
  /** @type {Map<string, number>} */
  let counts = new Map();
  const links = new Set();

  const note = (text) => {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    const requests = message.op === OP_REQUEST ? [message.d] : message.op === OP_BATCH ? message.d.requests ?? [] : [];
    for (const { requestType } of requests) counts.set(requestType, (counts.get(requestType) ?? 0) + 1);
  };

  server.on('connection', (caller, request) => {
    const obs = new WebSocket(`ws://127.0.0.1:${obsPort}`, request.headers['sec-websocket-protocol']?.split(/,\s*/) ?? []);
    links.add(caller);
    const early = [];
    caller.on('message', (data, isBinary) => {
      if (!isBinary) note(String(data));
      if (obs.readyState === WebSocket.OPEN) obs.send(data, { binary: isBinary });
      else early.push([data, isBinary]);
    });
    obs.on('open', () => early.splice(0).forEach(([data, binary]) => obs.send(data, { binary })));
    obs.on('message', (data, isBinary) => caller.readyState === WebSocket.OPEN && caller.send(data, { binary: isBinary }));
    const closeWith = (socket, code, reason) => {
      if (socket.readyState !== WebSocket.OPEN) return socket.terminate();
      // Codes the protocol reserves for reports (1005, 1006) may not be sent.
      socket.close(code >= 3000 || code === 1000 ? code : 1000, reason);
    };
    obs.on('close', (code, reason) => closeWith(caller, code, reason));
    caller.on('close', (code, reason) => {
      links.delete(caller);
      closeWith(obs, code, reason);
    });
    obs.on('error', () => caller.terminate());
    caller.on('error', () => obs.terminate());
  });

  return {
    port: server.address().port,
    /** Requests of that type since the start or the last reset. */
    count: (requestType) => counts.get(requestType) ?? 0,
    reset() {
      counts = new Map();
    },
    close: () =>
      new Promise((resolve) => {
        for (const link of links) link.terminate();
        server.close(() => resolve());
      }),
  };
}
