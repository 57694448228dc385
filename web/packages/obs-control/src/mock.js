// @ts-check
// A pretend OBS that lives inside the page. It speaks obs-websocket 5 through a
// socket type that ObsClient takes as its `WebSocket` option, so demo mode and
// new screens run through exactly the code paths a real OBS would exercise.
//
//   const client = new ObsClient({ WebSocket: createMockWebSocket() });
//   await client.connect('ws://demo');
//   const studio = new ObsStudio(client);
//
// The studio it starts with is in mock/sample-studio.js, the requests it
// answers in mock/requests.js.

import { Category, CloseCode, HELLO_VERSION, OpCode } from './mock/protocol.js';
import { handleRequest, volumeMeters } from './mock/requests.js';
import { createMockState } from './mock/sample-studio.js';
import { DEMO_VENDOR } from './mock/figures.js';
import { LOST_SERVER_REQUEST, LOST_SERVER_SECONDS } from './mock/lost-server.js';
import { authResponse } from './sha256.js';

const SALT = 'NuvraSalt0';
const METER_INTERVAL_MS = 100;
const NOT_READY = 207;

/**
 * A socket type that answers like obs-websocket, against one studio shared
 * by every socket made from it, so a reconnect finds the studio as it was left.
 * @param {object} [options]
 * @param {string} [options.password] the password logins must prove; empty asks for none
 * @param {object} [options.state] the studio; a fresh createMockState() when missing
 * @param {number} [options.latencyMs] simulated network delay, 5 when missing
 * @param {boolean} [options.meters] whether subscribed sockets get volume meters, true when missing
 * @param {number} [options.notReadyMs] how long after its Hello each socket answers every request
 *   with 207 "not ready", as OBS 30 does for a moment after it starts; 0 when missing
 * @returns {new (url: string, protocol?: string) => object} the constructor to pass as ObsClient's `WebSocket` option
 */
export function createMockWebSocket(options = {}) {
  const { password = '', state = createMockState(), latencyMs = 5, meters = true, notReadyMs = 0 } = options;
  // The switch that plays a hung OBS, shared by every socket of this type:
  // while it is off, what the pretend OBS would do waits here, in order.
  let answering = true;
  const held = [];
  const whenAnswering = (fn) => (answering ? fn() : held.push(fn));

  class MockObsWebSocket {
    static state = state;
    static CONNECTING = 0;
    static OPEN = 1;
    static CLOSING = 2;
    static CLOSED = 3;

    /** Whether the pretend OBS answers; false after `stopAnswering()`. */
    static get answering() {
      return answering;
    }

    /**
     * Plays an OBS that hangs with its connections open, as a frozen process
     * does: from now on nothing arrives from it (no answers, events, meters,
     * nor the Hello of a new socket), and what is sent to it waits.
     */
    static stopAnswering() {
      answering = false;
    }

    /** Wakes the pretend OBS up: it handles what waited, in order, and answers again. */
    static answerAgain() {
      answering = true;
      for (const fn of held.splice(0)) fn();
    }

    #timers = new Set();
    #meterTimer = null;
    #identified = false;
    #ready = true;

    /**
     * @param {string} url kept for callers; the pretend OBS answers any address
     */
    constructor(url) {
      this.url = url;
      this.readyState = MockObsWebSocket.CONNECTING;
      this.subscriptions = 0;
      this.onopen = null;
      this.onmessage = null;
      this.onclose = null;
      this.onerror = null;
      this.salt = SALT;
      this.challenge = `nuvra-${Math.random().toString(36).slice(2)}`;
      this.#later(() => this.#open(), latencyMs);
    }

    /**
     * Hands a protocol frame to the pretend OBS. Text that is not JSON throws
     * here, at once; the frame is handled after the simulated delay.
     * @param {string} text
     */
    send(text) {
      const message = JSON.parse(text);
      // Not one of the socket's own timers: a frame already on its way is
      // still handled after a close, its changes to the studio unseen.
      setTimeout(() => whenAnswering(() => this.#handle(message)), latencyMs);
    }

    /**
     * Closes at once; the close callback follows on the next timer turn.
     * @param {number} [code]
     */
    close(code = 1000) {
      if (this.readyState === MockObsWebSocket.CLOSED) return;
      this.readyState = MockObsWebSocket.CLOSED;
      this.#stopMeters();
      for (const timer of this.#timers) clearTimeout(timer);
      this.#timers.clear();
      setTimeout(() => this.onclose?.({ code, reason: '' }), 0);
    }

    #later(fn, ms) {
      // Nothing scheduled for a closed socket could ever be delivered.
      if (this.readyState === MockObsWebSocket.CLOSED) return;
      const timer = setTimeout(() => {
        this.#timers.delete(timer);
        // A socket closed while the pretend OBS was not answering stays closed.
        whenAnswering(() => this.readyState !== MockObsWebSocket.CLOSED && fn());
      }, ms);
      this.#timers.add(timer);
    }

    #open() {
      this.readyState = MockObsWebSocket.OPEN;
      this.onopen?.({});
      const hello = { obsWebSocketVersion: HELLO_VERSION, rpcVersion: 1 };
      if (password) hello.authentication = { challenge: this.challenge, salt: this.salt };
      this.#deliver(OpCode.Hello, hello);
      if (notReadyMs > 0) {
        this.#ready = false;
        this.#later(() => {
          this.#ready = true;
        }, notReadyMs);
      }
    }

    /** Handles one request, or refuses it as OBS does while it is still starting. */
    #answer(requestType, requestData) {
      if (!this.#ready) return { requestStatus: { result: false, code: NOT_READY, comment: 'OBS is not ready to perform the request.' } };
      return handleRequest(state, this.#session, requestType, requestData);
    }

    #deliver(op, d) {
      if (this.readyState !== MockObsWebSocket.OPEN) return;
      this.onmessage?.({ data: JSON.stringify({ op, d }) });
    }

    #emit(eventType, category, eventData) {
      if ((this.subscriptions & category) === 0) return;
      this.#deliver(OpCode.Event, { eventType, eventIntent: category, eventData });
    }

    #session = {
      emit: (eventType, category, eventData) => this.#emit(eventType, category, eventData),
      later: (fn, ms) => this.#later(fn, ms),
    };

    #handle(message) {
      const d = message?.d ?? {};
      const op = message?.op;
      // A password means something only if nothing is served before it is
      // proven: like OBS, close a session that skips the login.
      if (password && !this.#identified && [OpCode.Reidentify, OpCode.Request, OpCode.RequestBatch].includes(op)) {
        this.close(CloseCode.NotIdentified);
        return;
      }
      switch (op) {
        case OpCode.Identify:
          this.#identify(d);
          break;
        case OpCode.Reidentify:
          this.subscriptions = d.eventSubscriptions ?? 0;
          this.#startMeters();
          break;
        case OpCode.Request:
          this.#deliver(OpCode.RequestResponse, {
            requestType: d.requestType,
            requestId: d.requestId,
            ...this.#answer(d.requestType, d.requestData),
          });
          break;
        case OpCode.RequestBatch:
          this.#deliver(OpCode.RequestBatchResponse, {
            requestId: d.requestId,
            results: (d.requests ?? []).map((request) => ({
              requestType: request.requestType,
              ...this.#answer(request.requestType, request.requestData),
            })),
          });
          break;
        default:
          break;
      }
    }

    #identify(d) {
      if (password && d.authentication !== authResponse(password, this.salt, this.challenge)) {
        this.close(CloseCode.AuthenticationFailed);
        return;
      }
      this.#identified = true;
      this.subscriptions = d.eventSubscriptions ?? 0;
      this.#deliver(OpCode.Identified, { negotiatedRpcVersion: 1 });
      this.#startMeters();
    }

    #startMeters() {
      this.#stopMeters();
      if (!meters || this.readyState !== MockObsWebSocket.OPEN) return;
      if ((this.subscriptions & Category.InputVolumeMeters) === 0) return;
      this.#meterTimer = setInterval(() => this.#sendMeters(), METER_INTERVAL_MS);
    }

    #stopMeters() {
      clearInterval(this.#meterTimer);
      this.#meterTimer = null;
    }

    #sendMeters() {
      // A hung OBS measures nothing: the levels missed are not sent later.
      if (!answering) return;
      this.#emit('InputVolumeMeters', Category.InputVolumeMeters, volumeMeters(state));
    }
  }

  return MockObsWebSocket;
}

/** How long the demo's network struggles after one "Simulate a bad network". */
export const BAD_NETWORK_SECONDS = 60;

/**
 * Makes the pretend OBS's stream congested and drop frames for a while, so
 * the health strip and its alerts can be tried without OBS. A real OBS
 * refuses the request, as it knows no such vendor.
 * @param {import('./client.js').ObsClient} client connected to the pretend OBS
 * @param {number} [seconds]
 * @returns {Promise<{until: number}>} the pretend OBS's clock when the network recovers
 */
export async function simulateBadNetwork(client, seconds = BAD_NETWORK_SECONDS) {
  const answer = await client.call('CallVendorRequest', { vendorName: DEMO_VENDOR, requestType: 'SimulateBadNetwork', requestData: { seconds } });
  return answer.responseData;
}

export { LOST_SERVER_SECONDS };

/**
 * Makes the pretend OBS's live stream lose its server and reconnect after a
 * while, with the events and status OBS gives, so the reconnect can be
 * tried without OBS. A real OBS refuses the request.
 * @param {import('./client.js').ObsClient} client connected to the pretend OBS
 * @param {number} [seconds]
 * @returns {Promise<{until: number}>} the pretend OBS's clock when the server is back
 */
export async function simulateLostServer(client, seconds = LOST_SERVER_SECONDS) {
  const answer = await client.call('CallVendorRequest', { vendorName: DEMO_VENDOR, requestType: LOST_SERVER_REQUEST, requestData: { seconds } });
  return answer.responseData;
}
