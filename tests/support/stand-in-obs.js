// A minimal obs-websocket server on loopback for page tests that need an
// OBS which misbehaves on cue: drops its links, refuses new ones, refuses
// requests, or reports an event after an answer.
//
//   const stand = await startStandInObs();
//   await page.goto(`${base}/panel/mobile.html#host=127.0.0.1&port=${stand.port}`);
//   stand.dropAll();
//   await stand.close();

import { WebSocketServer } from 'ws';

/**
 * A minimal obs-websocket server on loopback: no password, one scene, no
 * inputs, answering every other request with an empty success; `answers`
 * may be changed on the way.
 * `failRequests` names requests it refuses; `refuseNew` makes it close every
 * new connection at once; `dropAll()` cuts the open ones; `eventsAfter`
 * names, by request type, an event it sends once it has answered.
 * `freeze()` makes it answer nothing while the links stay open, as an OBS
 * stopped with SIGSTOP, and `thaw()` answers what came meanwhile, in order; a
 * `salt` puts one into each Hello, as an OBS with a password (any answer logs in).
 */
export async function startStandInObs({ failRequests = [] } = {}) {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0, handleProtocols: () => 'obswebsocket.json' });
  const stand = { connections: 0, refuseNew: false, closedByClient: 0, eventsAfter: {}, salt: '' };
  /** @type {(() => void)[] | null} what came while frozen, to be handled at the thaw */
  let frozen = null;
  const whenAwake = (fn) => (frozen ? frozen.push(fn) : fn());
  const answers = {
    GetSceneList: { scenes: [{ sceneName: 'Main', sceneIndex: 0 }], currentProgramSceneName: 'Main', currentPreviewSceneName: null },
    GetStudioModeEnabled: { studioModeEnabled: false },
    GetInputList: { inputs: [] },
    GetStreamStatus: { outputActive: false, outputTimecode: '00:00:00.000' },
    GetRecordStatus: { outputActive: false, outputTimecode: '00:00:00.000' },
  };
  server.on('connection', (socket) => {
    stand.connections++;
    if (stand.refuseNew) {
      socket.close(1011, 'going away');
      return;
    }
    socket.on('close', () => stand.closedByClient++);
    whenAwake(() => {
      const authentication = stand.salt ? { salt: stand.salt, challenge: 'stand-in' } : undefined;
      socket.send(JSON.stringify({ op: 0, d: { obsWebSocketVersion: '5.1.0', rpcVersion: 1, authentication } }));
    });
    socket.on('message', (raw) => whenAwake(() => {
      const { op, d } = JSON.parse(String(raw));
      if (op === 1) socket.send(JSON.stringify({ op: 2, d: { negotiatedRpcVersion: 1 } }));
      if (op !== 6) return;
      const refused = failRequests.includes(d.requestType);
      const requestStatus = refused ? { result: false, code: 500, comment: 'Not today' } : { result: true, code: 100 };
      socket.send(JSON.stringify({ op: 7, d: { requestType: d.requestType, requestId: d.requestId, requestStatus, responseData: answers[d.requestType] ?? {} } }));
      const event = stand.eventsAfter[d.requestType];
      if (event) socket.send(JSON.stringify({ op: 5, d: { eventIntent: 64, ...event } }));
    }));
  });
  await new Promise((resolve) => server.once('listening', resolve));
  stand.port = server.address().port;
  stand.answers = answers;
  stand.freeze = () => {
    frozen ??= [];
  };
  stand.thaw = () => {
    const waiting = frozen ?? [];
    frozen = null;
    for (const fn of waiting) fn();
  };
  stand.dropAll = () => {
    for (const socket of server.clients) socket.terminate();
  };
  stand.close = () => new Promise((resolve) => {
    stand.dropAll();
    server.close(() => resolve());
  });
  return stand;
}
