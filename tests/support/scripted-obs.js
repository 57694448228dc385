// A small obs-websocket 5 server on loopback that plays OBS for the
// companion's own session: password login, the scene requests the
// screenshot cache sends, screenshots that name their scene, size and turn,
// events on demand, and a dropped link on demand.
//
//   const obs = await startScriptedObs({ password: 'secret', scenes: ['Camera', 'Screen'] });
//   obs.screenshots();                 // [{sourceName: 'Camera', imageWidth: 320, ...}, ...]
//   obs.renameScene('Camera', 'Close-up');   // and sends SceneNameChanged
//   obs.addScene('Stage');                    // and sends SceneCreated
//   await obs.changeCollection(['Stage'], 500); // Changing … Changed
//   await obs.close();

import { randomBytes } from 'node:crypto';
import { WebSocketServer } from 'ws';

import { authResponse } from '../../web/packages/obs-control/src/index.js';

const OP = { Hello: 0, Identify: 1, Identified: 2, Event: 5, Request: 6, RequestResponse: 7 };

/**
 * @param {{password: string, scenes: string[], studioMode?: boolean, notReadyMs?: number}} options
 *   `notReadyMs`: for that long after each Hello every request is answered 207
 *   "not ready", as OBS 30 does while it finishes starting
 */
export async function startScriptedObs({ password, scenes, studioMode = false, notReadyMs = 0 }) {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((resolve) => server.once('listening', resolve));
  const state = { scenes: [...scenes], program: scenes[0], preview: scenes[1] ?? scenes[0], studioMode };
  const requests = [];
  const logins = [];
  const sockets = new Set();

  const answers = {
    GetSceneList: () => ({
      currentProgramSceneName: state.program,
      scenes: state.scenes.map((sceneName, i) => ({ sceneName, sceneIndex: state.scenes.length - 1 - i })),
    }),
    GetCurrentProgramScene: () => ({ currentProgramSceneName: state.program }),
    GetStudioModeEnabled: () => ({ studioModeEnabled: state.studioMode }),
    GetCurrentPreviewScene: () => (state.studioMode ? { currentPreviewSceneName: state.preview } : null),
    GetSourceScreenshot: (data) => {
      if (!state.scenes.includes(data.sourceName)) return null;
      const text = `jpeg of ${data.sourceName} at ${data.imageWidth} q${data.imageCompressionQuality} #${requests.length}`;
      return { imageData: `data:image/jpg;base64,${Buffer.from(text).toString('base64')}` };
    },
  };

  const closes = [];
  server.on('connection', (socket) => {
    sockets.add(socket);
    // A frame OBS would refuse (text that is not UTF-8) ends the link with its close code.
    socket.on('error', () => {});
    socket.on('close', (code) => {
      sockets.delete(socket);
      closes.push(code);
    });
    const salt = randomBytes(8).toString('base64');
    const challenge = randomBytes(8).toString('base64');
    const readyAt = Date.now() + notReadyMs;
    socket.send(JSON.stringify({ op: OP.Hello, d: { obsWebSocketVersion: '5.1.0', rpcVersion: 1, authentication: { salt, challenge } } }));
    socket.on('message', (raw) => {
      const { op, d } = JSON.parse(String(raw));
      if (op === OP.Identify) {
        if (d.authentication !== authResponse(password, salt, challenge)) return socket.close(4009, 'Authentication failed.');
        logins.push({ eventSubscriptions: d.eventSubscriptions });
        return socket.send(JSON.stringify({ op: OP.Identified, d: { negotiatedRpcVersion: 1 } }));
      }
      if (op !== OP.Request) return;
      requests.push({ requestType: d.requestType, ...d.requestData });
      const ready = Date.now() >= readyAt;
      const answer = ready ? answers[d.requestType]?.(d.requestData ?? {}) : null;
      const refusal = ready ? { code: 600, comment: 'No source was found.' } : { code: 207, comment: 'OBS is not ready to perform the request.' };
      const requestStatus = answer ? { result: true, code: 100 } : { result: false, ...refusal };
      socket.send(
        JSON.stringify({
          op: OP.RequestResponse,
          d: { requestType: d.requestType, requestId: d.requestId, requestStatus, ...(answer ? { responseData: answer } : {}) },
        }),
      );
    });
  });

  const emit = (eventType, eventData) => {
    for (const socket of sockets) socket.send(JSON.stringify({ op: OP.Event, d: { eventType, eventIntent: 4, eventData } }));
  };

  return {
    port: server.address().port,
    state,
    logins,
    requests,
    /** The close codes of links that have ended, such as 1007 for text that is not UTF-8. */
    closes,
    /** How many links are open now. */
    openLinks: () => sockets.size,
    /** The screenshot requests so far, with their data. */
    screenshots: () => requests.filter((r) => r.requestType === 'GetSourceScreenshot'),
    emit,
    setProgram(scene) {
      state.program = scene;
      emit('CurrentProgramSceneChanged', { sceneName: scene });
    },
    renameScene(from, to) {
      state.scenes = state.scenes.map((name) => (name === from ? to : name));
      if (state.program === from) state.program = to;
      emit('SceneNameChanged', { oldSceneName: from, sceneName: to });
    },
    addScene(scene) {
      state.scenes.push(scene);
      emit('SceneCreated', { sceneName: scene, isGroup: false });
    },
    /**
     * Swaps the scene collection as OBS does: Changing, the old scenes
     * removed, the new ones in, then Changed once `ms` have passed.
     */
    async changeCollection(scenes, ms) {
      emit('CurrentSceneCollectionChanging', { sceneCollectionName: 'Untitled' });
      for (const scene of state.scenes) emit('SceneRemoved', { sceneName: scene, isGroup: false });
      await new Promise((resolve) => setTimeout(resolve, ms));
      state.scenes = [...scenes];
      state.program = scenes[0];
      emit('CurrentSceneCollectionChanged', { sceneCollectionName: 'Second' });
    },
    /** Drops every open link, as an OBS that quits does. */
    dropLinks() {
      for (const socket of sockets) socket.terminate();
    },
    close: () =>
      new Promise((resolve) => {
        for (const socket of sockets) socket.terminate();
        server.close(() => resolve());
      }),
  };
}
