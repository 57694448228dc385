// A stand-in for the browser's WebSocket class that records what the client
// sends and lets a test play OBS, frame by frame, for `ObsClient` unit tests.
//
//   const Socket = scriptedSocketType();
//   const client = new ObsClient({ WebSocket: Socket });
//   const connecting = client.connect('ws://obs.test:4455');
//   Socket.last.logIn();
//   await connecting;
//   Socket.last.requests;   // [['GetVersion', 'r2'], ...]

import { OpCode } from '../../web/packages/obs-control/src/client.js';

/**
 * A new socket class, with its own list of the sockets made from it.
 * @param {{closeThrows?: boolean}} [options] `closeThrows` makes `close()` throw after recording its code
 */
export function scriptedSocketType({ closeThrows = false } = {}) {
  return class ScriptedSocket {
    static made = [];

    constructor(url, protocol) {
      this.url = url;
      this.protocol = protocol;
      this.sent = [];
      this.closeCodes = [];
      ScriptedSocket.made.push(this);
    }

    static get last() {
      return ScriptedSocket.made.at(-1);
    }

    send(text) {
      this.sent.push(JSON.parse(text));
    }

    close(code) {
      this.closeCodes.push(code);
      if (closeThrows) throw new Error('close failed');
    }

    open() {
      this.onopen({});
    }

    deliverText(data) {
      this.onmessage({ data });
    }

    deliver(op, d) {
      this.deliverText(JSON.stringify({ op, d }));
    }

    hello(authentication) {
      this.deliver(OpCode.Hello, { obsWebSocketVersion: '5.1.0', rpcVersion: 1, ...(authentication && { authentication }) });
    }

    identified() {
      this.deliver(OpCode.Identified, { negotiatedRpcVersion: 1 });
    }

    /** Opens, says hello without a password and accepts the login. */
    logIn() {
      this.open();
      this.hello();
      this.identified();
    }

    answer(requestId, { result = true, code = 100, comment, responseData, requestType = 'GetVersion' } = {}) {
      const d = { requestType, requestId, requestStatus: { result, code, ...(comment !== undefined && { comment }) } };
      if (responseData !== undefined) d.responseData = responseData;
      this.deliver(OpCode.RequestResponse, d);
    }

    event(eventType) {
      this.deliver(OpCode.Event, { eventType, eventIntent: 1 });
    }

    closeWith(code, reason) {
      this.onclose({ code, reason });
    }

    /** The requests the client sent, as [requestType, requestId]. */
    get requests() {
      return this.sent.filter((m) => m.op === OpCode.Request).map((m) => [m.d.requestType, m.d.requestId]);
    }
  };
}
