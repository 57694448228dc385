// @ts-check
// One connection to OBS Studio's obs-websocket server (protocol 5, RPC 1):
// login, requests and batches matched by id, and OBS's events handed to
// listeners. It never reconnects by itself; callers call `connect` again.
//
//   const client = new ObsClient();
//   client.on('CurrentProgramSceneChanged', ({ sceneName }) => show(sceneName));
//   await client.connect('ws://127.0.0.1:4455', password);
//   const { sceneName } = await client.call('GetCurrentProgramScene');

import { authResponse } from './sha256.js';
import { plainRequestFailure } from './request-status.js';

/** The protocol's op codes that the client knows. */
export const OpCode = Object.freeze({
  Hello: 0,
  Identify: 1,
  Identified: 2,
  Reidentify: 3,
  Event: 5,
  Request: 6,
  RequestResponse: 7,
  RequestBatch: 8,
  RequestBatchResponse: 9,
});

/**
 * The protocol's event-subscription bits, OR-ed together for Identify and
 * Reidentify. `All` leaves out the four high-volume kinds (bits 16 to 19):
 * add `InputVolumeMeters` to it for level meters.
 */
export const EventSubscription = Object.freeze({
  None: 0,
  General: 1 << 0,
  Config: 1 << 1,
  Scenes: 1 << 2,
  Inputs: 1 << 3,
  Transitions: 1 << 4,
  Filters: 1 << 5,
  Outputs: 1 << 6,
  SceneItems: 1 << 7,
  MediaInputs: 1 << 8,
  Vendors: 1 << 9,
  Ui: 1 << 10,
  All: (1 << 11) - 1,
  InputVolumeMeters: 1 << 16,
  InputActiveStateChanged: 1 << 17,
  InputShowStateChanged: 1 << 18,
  SceneItemTransformChanged: 1 << 19,
});

const SUBPROTOCOL = 'obswebsocket.json';
const RPC_VERSION = 1;
const DEFAULT_ADDRESS = 'ws://127.0.0.1:4455';
const DEFAULT_REQUEST_TIMEOUT_MS = 10000;
const NOT_CONNECTED = 'Not connected to OBS';
// obs-websocket's "not ready": OBS has not finished starting, or is loading a
// scene collection, and handled nothing. The protocol invites a retry after
// a delay; OBS 30 answers it for up to half a second after its Hello.
const NOT_READY = 207;
const DEFAULT_NOT_READY_RETRY_MS = 5000;
const FIRST_NOT_READY_WAIT_MS = 100;
const LONGEST_NOT_READY_WAIT_MS = 1000;
const STOPPED_ANSWERING = 'OBS stopped answering';
// obs-websocket warns that a request made while OBS changes its scene
// collection may crash OBS, and a profile change rebuilds the outputs under
// any request about them: from a change's start to its end requests wait,
// then go in the order they were made.
const CHANGES = new Map([
  ['CurrentSceneCollectionChanging', 'collection'],
  ['CurrentProfileChanging', 'profile'],
]);
const CHANGES_ENDED = new Map([
  ['CurrentSceneCollectionChanged', 'collection'],
  ['CurrentProfileChanged', 'profile'],
]);
// What a browser reports for a connection that ended without a close frame,
// which is what a link found dead is.
const ABNORMAL_CLOSURE = 1006;

const CLOSE_REASONS = new Map([
  [4009, 'Wrong OBS WebSocket password'],
  [4010, 'This OBS is too old. Please use OBS Studio 28 or newer.'],
  [4011, 'OBS closed the connection'],
  [4012, 'OBS session was replaced'],
  [1006, 'Lost connection to OBS'],
]);

/**
 * The user-facing text for a socket's close.
 * @param {number | undefined} code
 * @param {string | undefined} reason the close event's own reason
 * @returns {string}
 */
function closeReason(code, reason) {
  return CLOSE_REASONS.get(code) ?? (reason || `Connection closed (${code ?? 'unknown'})`);
}

const decoder = new TextDecoder();

/** Message data as text: sockets other than the browser's may hand over bytes. */
function frameText(data) {
  if (typeof data === 'string') return data;
  if (data instanceof ArrayBuffer || ArrayBuffer.isView(data)) return decoder.decode(data);
  return String(data);
}

function isPositiveNumber(value) {
  return typeof value === 'number' && Number.isFinite(value) && value > 0;
}

/** A request that OBS answered with a failure status. */
export class ObsRequestError extends Error {
  /**
   * @param {string} requestType the request type named in OBS's answer
   * @param {number} code the status code from OBS's `requestStatus`
   * @param {string} [comment] OBS's status comment
   */
  constructor(requestType, code, comment) {
    super(`${requestType} failed (${code}): ${comment || 'no details'}`);
    this.name = 'ObsRequestError';
    this.requestType = requestType;
    this.code = code;
    /**
     * The refusal in words for the user; the message, with OBS's code and
     * comment, is for the console. A code without a plain sentence keeps the message.
     */
    this.plainMessage = plainRequestFailure(requestType, code) ?? this.message;
  }
}

/**
 * A client of OBS's WebSocket server.
 *
 * Besides OBS's events under their own names, it emits `ConnectionOpened`,
 * `Identified` ({obsWebSocketVersion, negotiatedRpcVersion}),
 * `ConnectionClosed` ({code, reason, wasIdentified}) and `ConnectionError`.
 * Handlers under "*" get every emission as {eventType, eventData}. With the
 * heartbeat on, a link that stops answering ends with `ConnectionClosed`
 * {code: 1006, reason: "OBS stopped answering", wasIdentified: true}.
 */
export class ObsClient {
  /** How long a request or batch waits for its answer, in milliseconds. */
  requestTimeoutMs;
  /** How long a request keeps being sent again while OBS answers "not ready" (207); 0: never. */
  notReadyRetryMs;

  #SocketType;
  #socket = null;
  #identified = false;
  #negotiatedRpcVersion = 0;
  #obsWebSocketVersion = '';
  #lastHeardAt = 0;
  /** @type {Map<string, Set<Function>>} */
  #listeners = new Map();
  /** @type {Map<string, {resolve: Function, reject: Function, timer: any, socket: object}>} */
  #pending = new Map();
  // One counter for requests and batches, never reset, so an answer meant
  // for an earlier connection can never match a request of a later one.
  #nextId = 1;
  /** Silence before a probe, and silence after which the link is dead; 0: no heartbeat. */
  #heartbeatMs = 0;
  #deadAfterMs = 0;
  /** The one heartbeat timer: waiting for silence, or for the probe's answer. */
  #heartbeatTimer = null;
  /** @type {{changes: Set<string>, ended: Promise<void>, release: () => void} | null} the changes OBS is making that requests wait for */
  #hold = null;
  #authenticationSalt = '';

  /**
   * @param {{WebSocket?: new (url: string, protocol: string) => object, requestTimeoutMs?: number,
   *   notReadyRetryMs?: number, heartbeatMs?: number, deadAfterMs?: number}} [options]
   *   `WebSocket` defaults to the platform's (Node 20 has none: pass the `ws`
   *   package's class, or the pretend OBS's socket type). `notReadyRetryMs`
   *   (default 5000) is how long a request answered "not ready" (207) is sent
   *   again, first after 100 ms, then twice as long each time, at most 1 s
   *   apart; 0 fails it at once. `heartbeatMs` turns
   *   the heartbeat on: after that long without a frame from OBS the client
   *   sends GetVersion, and when `deadAfterMs` (default twice `heartbeatMs`)
   *   pass without a frame it closes the link as "OBS stopped answering".
   * @throws {RangeError} for a heartbeat that is not a positive number of
   *   milliseconds, or a dead limit not longer than it
   */
  constructor({
    WebSocket: SocketType = globalThis.WebSocket,
    requestTimeoutMs = DEFAULT_REQUEST_TIMEOUT_MS,
    notReadyRetryMs = DEFAULT_NOT_READY_RETRY_MS,
    heartbeatMs,
    deadAfterMs,
  } = {}) {
    this.#SocketType = SocketType;
    this.requestTimeoutMs = requestTimeoutMs;
    this.notReadyRetryMs = notReadyRetryMs;
    if (heartbeatMs === undefined || heartbeatMs === null || heartbeatMs === 0) return;
    if (!isPositiveNumber(heartbeatMs)) {
      throw new RangeError(`heartbeatMs must be a positive number of milliseconds, not ${heartbeatMs}`);
    }
    deadAfterMs ??= 2 * heartbeatMs;
    if (!isPositiveNumber(deadAfterMs) || deadAfterMs <= heartbeatMs) {
      throw new RangeError(`deadAfterMs must be longer than heartbeatMs (${heartbeatMs}), not ${deadAfterMs}`);
    }
    this.#heartbeatMs = heartbeatMs;
    this.#deadAfterMs = deadAfterMs;
  }

  /** True once OBS has accepted the login on the current socket. */
  get connected() {
    return this.#socket !== null && this.#identified;
  }

  /**
   * The salt of the last Hello; empty when OBS asked for no password.
   * obs-websocket makes a new one each time its server starts, so two
   * logins with the same salt reached the same running OBS.
   */
  get authenticationSalt() {
    return this.#authenticationSalt;
  }

  /** Whether OBS has sent Identified on the current socket. */
  get identified() {
    return this.#identified;
  }

  /** The RPC version of the last login; 0 before the first. */
  get negotiatedRpcVersion() {
    return this.#negotiatedRpcVersion;
  }

  /** The obs-websocket version of the last Hello; empty before the first. */
  get obsWebSocketVersion() {
    return this.#obsWebSocketVersion;
  }

  /** The local clock (Date.now()) when OBS last sent a frame, on any socket; 0 before the first. */
  get lastHeardAt() {
    return this.#lastHeardAt;
  }

  /**
   * Opens a connection and logs in, replacing any current one.
   * @param {string} [address]
   * @param {string} [password]
   * @param {{eventSubscriptions?: number}} [options] defaults to `EventSubscription.All`
   * @returns {Promise<{obsWebSocketVersion: string, negotiatedRpcVersion: number}>}
   *   once OBS has sent Identified; fails on the socket's first error or close.
   */
  connect(address = DEFAULT_ADDRESS, password = '', { eventSubscriptions } = {}) {
    const subscriptions = eventSubscriptions ?? EventSubscription.All;
    if (!this.#SocketType) return Promise.reject(new Error('No WebSocket implementation available'));
    this.disconnect();

    let socket;
    try {
      socket = new this.#SocketType(address, SUBPROTOCOL);
    } catch (error) {
      return Promise.reject(error);
    }
    this.#socket = socket;
    this.#identified = false;

    // A promise settles once, so only the socket's first outcome decides
    // this connect; later reports still reach the listeners.
    return new Promise((resolve, reject) => {
      socket.onopen = () => this.#emit('ConnectionOpened');
      socket.onerror = () => {
        this.#emit('ConnectionError', new Error('WebSocket error'));
        reject(new Error(`Could not connect to OBS at ${address}. Is OBS open with its WebSocket server turned on?`));
      };
      socket.onclose = (event) => {
        reject(new Error(this.#closed(socket, event?.code, event?.reason)));
      };
      socket.onmessage = (event) => {
        const login = this.#received(socket, event?.data, password, subscriptions);
        if (login) resolve(login);
      };
    });
  }

  /** Closes the current connection, if any. Requests waiting on it fail once its close arrives. */
  disconnect() {
    const socket = this.#socket;
    this.#socket = null;
    this.#identified = false;
    this.#stopHeartbeat();
    this.#releaseHold();
    if (!socket) return;
    try {
      socket.close(1000);
    } catch {
      // A socket that cannot close (already closing, never opened) needs nothing more from us.
    }
  }

  /**
   * Sends one request. While OBS answers "not ready" (207) it is sent again,
   * for up to `notReadyRetryMs`, on the same connection only. While OBS
   * changes its scene collection or profile it waits for the change to end.
   * @param {string} requestType
   * @param {object} [requestData]
   * @returns {Promise<object>} OBS's `responseData`; fails with `ObsRequestError` on a failure status
   */
  async call(requestType, requestData) {
    if (this.#hold) await this.#hold.ended;
    const socket = this.#socket;
    let waited = 0;
    for (let wait = FIRST_NOT_READY_WAIT_MS; ; wait = Math.min(2 * wait, LONGEST_NOT_READY_WAIT_MS)) {
      try {
        return await this.#send('r', OpCode.Request, `${requestType} timed out`, (requestId) =>
          requestData === undefined ? { requestType, requestId } : { requestType, requestId, requestData },
        );
      } catch (error) {
        const left = this.notReadyRetryMs - waited;
        if (!(error instanceof ObsRequestError) || error.code !== NOT_READY || left <= 0) throw error;
        wait = Math.min(wait, left);
      }
      await new Promise((resolve) => setTimeout(resolve, wait));
      waited += wait;
      // A request meant for one OBS must not be answered by the next.
      if (this.#socket !== socket) throw new Error('Connection closed');
    }
  }

  /**
   * Sends several requests in one batch. A failed request does not fail the
   * batch: its record in the results carries its own `requestStatus`.
   * @param {Array<{requestType: string, requestData?: object, requestId?: string}>} requests
   * @param {{haltOnFailure?: boolean, executionType?: number}} [options] execution type 0 is serial real-time
   * @returns {Promise<object[]>} OBS's `results`
   */
  callBatch(requests, { haltOnFailure = false, executionType = 0 } = {}) {
    const send = () =>
      this.#send('b', OpCode.RequestBatch, 'RequestBatch timed out', (requestId) => ({
        requestId,
        haltOnFailure,
        executionType,
        requests,
      }));
    return this.#hold ? this.#hold.ended.then(send) : send();
  }

  /**
   * Changes the event subscriptions of the current connection.
   * @param {number} eventSubscriptions bits of `EventSubscription`
   * @throws {Error} "Not connected to OBS" without a socket
   */
  reidentify(eventSubscriptions) {
    if (!this.#socket) throw new Error(NOT_CONNECTED);
    this.#socket.send(JSON.stringify({ op: OpCode.Reidentify, d: { eventSubscriptions } }));
  }

  /**
   * Adds a handler for an event name, or "*" for every event.
   * @param {string} eventName
   * @param {Function} handler
   * @returns {() => void} removes the handler again
   */
  on(eventName, handler) {
    let handlers = this.#listeners.get(eventName);
    if (!handlers) this.#listeners.set(eventName, (handlers = new Set()));
    handlers.add(handler);
    return () => this.off(eventName, handler);
  }

  /**
   * Removes a handler; unknown names and handlers are ignored.
   * @param {string} eventName
   * @param {Function} handler
   */
  off(eventName, handler) {
    const handlers = this.#listeners.get(eventName);
    if (!handlers) return;
    handlers.delete(handler);
    if (handlers.size === 0) this.#listeners.delete(eventName);
  }

  /**
   * Waits for the next emission of an event. Never fails and never times out.
   * @param {string} eventName
   * @returns {Promise<any>} the event's data
   */
  once(eventName) {
    return new Promise((resolve) => {
      const off = this.on(eventName, (data) => {
        off();
        resolve(data);
      });
    });
  }

  /** Sends a request or batch under a fresh id; `data(requestId)` builds the frame's `d`. */
  #send(prefix, op, timeoutMessage, data) {
    if (!this.connected) return Promise.reject(new Error(NOT_CONNECTED));
    const requestId = `${prefix}${this.#nextId++}`;
    const d = data(requestId);
    const socket = this.#socket;
    return new Promise((resolve, reject) => {
      // Registered before sending, so even an answer delivered synchronously finds its entry.
      const timer = setTimeout(() => {
        this.#pending.delete(requestId);
        reject(new Error(timeoutMessage));
      }, this.requestTimeoutMs);
      this.#pending.set(requestId, { resolve, reject, timer, socket });
      try {
        socket.send(JSON.stringify({ op, d }));
      } catch (error) {
        this.#settlePending(requestId);
        reject(error);
      }
    });
  }

  /** Takes a pending entry out of the table and stops its timer. */
  #settlePending(requestId) {
    const entry = this.#pending.get(requestId);
    if (!entry) return undefined;
    this.#pending.delete(requestId);
    clearTimeout(entry.timer);
    return entry;
  }

  /**
   * Handles one frame. Returns the login record when the frame was Identified.
   * Frames from a socket already released are dropped, as a browser drops
   * messages once `close()` was called: a late Hello or Identified there must
   * not log the current connection in.
   */
  #received(socket, data, password, subscriptions) {
    if (socket !== this.#socket) return undefined;
    this.#lastHeardAt = Date.now();
    this.#heardFromObs();
    let message;
    try {
      message = JSON.parse(frameText(data));
    } catch {
      return undefined;
    }
    if (message === null || typeof message !== 'object') return undefined;
    const d = message.d ?? {};

    switch (message.op) {
      case OpCode.Hello:
        this.#identify(socket, d, password, subscriptions);
        return undefined;
      case OpCode.Identified:
        return this.#loggedIn(d);
      case OpCode.Event:
        // Held before the listeners hear of a change, released before they hear it ended.
        this.#followChanges(d.eventType);
        this.#emit(d.eventType, d.eventData ?? {});
        return undefined;
      case OpCode.RequestResponse:
        this.#answered(d);
        return undefined;
      case OpCode.RequestBatchResponse:
        this.#settlePending(d.requestId)?.resolve(d.results ?? []);
        return undefined;
      default:
        return undefined;
    }
  }

  #identify(socket, hello, password, subscriptions) {
    const d = { rpcVersion: RPC_VERSION, eventSubscriptions: subscriptions };
    if (hello.authentication) {
      const { salt, challenge } = hello.authentication;
      d.authentication = authResponse(password ?? '', salt, challenge);
    }
    this.#obsWebSocketVersion = hello.obsWebSocketVersion;
    this.#authenticationSalt = hello.authentication?.salt ?? '';
    socket.send(JSON.stringify({ op: OpCode.Identify, d }));
  }

  #loggedIn(identified) {
    this.#identified = true;
    this.#negotiatedRpcVersion = identified.negotiatedRpcVersion;
    this.#heardFromObs();
    const login = {
      obsWebSocketVersion: this.#obsWebSocketVersion,
      negotiatedRpcVersion: this.#negotiatedRpcVersion,
    };
    this.#emit('Identified', login);
    return login;
  }

  #answered(response) {
    const entry = this.#settlePending(response.requestId);
    if (!entry) return;
    const status = response.requestStatus ?? {};
    if (status.result === true) entry.resolve(response.responseData ?? {});
    else entry.reject(new ObsRequestError(response.requestType, status.code, status.comment));
  }

  /** Handles a socket's close and returns its reason text. */
  #closed(socket, code, eventReason) {
    return this.#ended(socket, code, closeReason(code, eventReason));
  }

  /** Forgets a socket that ended, fails what waits on it and tells the listeners. */
  #ended(socket, code, reason) {
    let wasIdentified = false;
    if (socket === this.#socket) {
      wasIdentified = this.#identified;
      this.#identified = false;
      this.#socket = null;
      this.#stopHeartbeat();
      // What waits is sent nowhere now: it fails as not connected.
      this.#releaseHold();
    }
    for (const [requestId, entry] of this.#pending) {
      if (entry.socket !== socket) continue;
      this.#settlePending(requestId);
      entry.reject(new Error('Connection closed'));
    }
    const record = code === undefined || code === null ? { reason, wasIdentified } : { code, reason, wasIdentified };
    this.#emit('ConnectionClosed', record);
    return reason;
  }

  // ---------- Changes OBS makes, during which requests wait ----------

  /** @param {string} eventType */
  #followChanges(eventType) {
    const started = CHANGES.get(eventType);
    if (started) {
      if (!this.#hold) {
        let release = () => {};
        const ended = new Promise((resolve) => (release = () => resolve(undefined)));
        this.#hold = { changes: new Set(), ended, release };
      }
      this.#hold.changes.add(started);
    }
    const ended = CHANGES_ENDED.get(eventType);
    if (ended && this.#hold?.changes.delete(ended) && this.#hold.changes.size === 0) this.#releaseHold();
  }

  #releaseHold() {
    const hold = this.#hold;
    this.#hold = null;
    hold?.release();
  }

  // ---------- Heartbeat ----------
  // Browsers offer no WebSocket ping, and a link whose far end vanished (a
  // lid closed, Wi-Fi left, OBS hung) looks open for minutes. So when OBS has
  // been silent for a while the client asks it something cheap, and a link
  // that stays silent past the dead limit is ended by the client itself.
  // Every frame restarts the wait, so a busy link is never probed. The timers
  // only wait for events (a silence, then an answer), never compare clock
  // readings, so a throttled background tab cannot find a live link dead.

  /** A frame arrived: the link lives, so the wait for silence starts again. */
  #heardFromObs() {
    if (!this.#heartbeatMs || !this.#identified) return;
    clearTimeout(this.#heartbeatTimer);
    this.#heartbeatTimer = setTimeout(() => this.#probe(), this.#heartbeatMs);
  }

  #probe() {
    const socket = this.#socket;
    this.#heartbeatTimer = setTimeout(() => this.#declareDead(socket), this.#deadAfterMs - this.#heartbeatMs);
    // Its answer matters only as a frame; a failure is the dead timer's to judge.
    this.call('GetVersion').catch(() => {});
  }

  /**
   * Ends a link that stopped answering as if it had been lost: listeners see
   * `ConnectionClosed`, waiting requests fail, and nothing the socket reports
   * later (a late answer, its own close) reaches this client.
   */
  #declareDead(socket) {
    this.#heartbeatTimer = null;
    if (socket !== this.#socket) return;
    const ignore = () => {};
    socket.onopen = socket.onerror = socket.onclose = socket.onmessage = ignore;
    this.#ended(socket, ABNORMAL_CLOSURE, STOPPED_ANSWERING);
    try {
      socket.close(1000);
    } catch {
      // Its far end is gone anyway.
    }
  }

  #stopHeartbeat() {
    clearTimeout(this.#heartbeatTimer);
    this.#heartbeatTimer = null;
  }

  #emit(eventType, eventData) {
    for (const handler of [...(this.#listeners.get(eventType) ?? [])]) {
      try {
        handler(eventData);
      } catch (error) {
        console.error('[obs-control] listener error', error);
      }
    }
    for (const handler of [...(this.#listeners.get('*') ?? [])]) {
      try {
        handler({ eventType, eventData });
      } catch (error) {
        console.error(error);
      }
    }
  }
}
