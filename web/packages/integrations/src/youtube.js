// @ts-check
// Google sign-in in the browser and a small client for YouTube's live
// streaming API: with a short-lived access token it creates a live event with
// its own ingest stream and hands back exactly what OBS needs to stream to it.
//
//   const token = await requestGoogleAccessToken(clientId);  // Google's own window
//   const youtube = new YouTubeLive(token);
//   const { server, key, watchUrl } = await youtube.createEvent({ title: 'Sunday service' });
//   await studio.setStreamDestination(server, key);

/** The OAuth scope for managing the user's YouTube account. */
export const YOUTUBE_SCOPE = 'https://www.googleapis.com/auth/youtube';

const GOOGLE_SIGN_IN_LIBRARY = 'https://accounts.google.com/gsi/client';
const API_BASE = 'https://www.googleapis.com/youtube/v3';
const WATCH_PAGE = 'https://www.youtube.com/watch';
const BROADCAST_PARTS = 'snippet,status,contentDetails';

// One load per page at a time: sign-ins that start while the library is on
// its way share the same promise. A failed load is forgotten so that the next
// sign-in tries again (a flaky network should not need a page reload).
const libraryLoads = new WeakMap();

/**
 * Asks the user, in Google's own sign-in window, for a short-lived access
 * token. Google's sign-in library is loaded into the page on first use. The
 * token is handed to the caller and stored nowhere.
 * @param {string} clientId a Google OAuth client ID of the type Web application
 * @param {{scope?: string, doc?: Document}} [options] `doc`: the page to load the library into
 * @returns {Promise<string>} the access token; fails with a sentence for the user
 *   ("Google sign-in was closed", "Could not load Google sign-in", or Google's own text)
 */
export async function requestGoogleAccessToken(clientId, { scope = YOUTUBE_SCOPE, doc = globalThis.document } = {}) {
  const id = String(clientId ?? '').trim();
  if (!id) throw new Error('Add your Google OAuth client ID in Settings first.');
  const oauth2 = await loadGoogleSignIn(doc);
  return new Promise((resolve, reject) => {
    try {
      const tokenClient = oauth2.initTokenClient({
        client_id: id,
        scope,
        callback: (response) => {
          if (response?.error) reject(new Error(response.error_description || response.error));
          else resolve(response?.access_token);
        },
        // Google calls this when its window is closed or could not open.
        error_callback: (error) => reject(new Error(error?.message || 'Google sign-in was closed')),
      });
      tokenClient.requestAccessToken();
    } catch (error) {
      reject(error);
    }
  });
}

/** `google.accounts.oauth2` of the page, loading Google's library once when it is missing. */
function loadGoogleSignIn(doc) {
  const present = signInApi(doc);
  if (present) return Promise.resolve(present);
  let loading = libraryLoads.get(doc);
  if (!loading) {
    loading = addLibraryScript(doc);
    libraryLoads.set(doc, loading);
    loading.catch(() => libraryLoads.delete(doc));
  }
  return loading;
}

function addLibraryScript(doc) {
  return new Promise((resolve, reject) => {
    const script = doc.createElement('script');
    const fail = () => {
      script.remove();
      reject(new Error('Could not load Google sign-in'));
    };
    script.src = GOOGLE_SIGN_IN_LIBRARY;
    script.async = true;
    script.addEventListener('load', () => {
      // A script that loaded but brought no sign-in (a captive portal's page, say) is no library.
      const api = signInApi(doc);
      if (api) resolve(api);
      else fail();
    });
    script.addEventListener('error', fail);
    doc.head.append(script);
  });
}

function signInApi(doc) {
  return doc?.defaultView?.google?.accounts?.oauth2 ?? null;
}

/**
 * YouTube's watch page of a broadcast.
 * @param {string} broadcastId
 * @returns {string}
 */
export function watchUrl(broadcastId) {
  return `${WATCH_PAGE}?v=${encodeURIComponent(broadcastId)}`;
}

/**
 * A client for the live-streaming part of the YouTube Data API v3. Every
 * operation fails with YouTube's own error message, "YouTube said " and the
 * HTTP status when it gives none, or the browser's message for a network failure.
 */
export class YouTubeLive {
  #token;
  #fetch;

  /**
   * @param {string} accessToken from `requestGoogleAccessToken`
   * @param {{fetch?: typeof fetch}} [options] `fetch`: the function that sends HTTP requests
   */
  constructor(accessToken, { fetch: fetchFunction } = {}) {
    this.#token = accessToken;
    this.#fetch = fetchFunction ?? globalThis.fetch;
  }

  /**
   * The signed-in user's channel.
   * @returns {Promise<{id: string, title: string}>}
   */
  async channel() {
    const answer = await this.#request('GET', 'channels', [
      ['part', 'snippet'],
      ['mine', 'true'],
    ]);
    const first = answer.items?.[0];
    if (!first) throw new Error('This Google account has no YouTube channel yet.');
    return { id: first.id, title: first.snippet?.title };
  }

  /**
   * The user's broadcasts, in YouTube's order; only the first page, so at most 25.
   * @returns {Promise<{id: string, title: string, scheduledStart: string, status: string,
   *   privacy: string, streamId: string|null, watchUrl: string}[]>}
   */
  async broadcasts() {
    const answer = await this.#request('GET', 'liveBroadcasts', [
      ['part', BROADCAST_PARTS],
      ['mine', 'true'],
      ['maxResults', '25'],
    ]);
    return (answer.items ?? []).map((item) => ({
      id: item.id,
      title: item.snippet?.title,
      scheduledStart: item.snippet?.scheduledStartTime,
      status: item.status?.lifeCycleStatus,
      privacy: item.status?.privacyStatus,
      streamId: item.contentDetails?.boundStreamId ?? null,
      watchUrl: watchUrl(item.id),
    }));
  }

  /**
   * Creates a live event with an ingest stream of its own and binds the two.
   * With automatic start and stop (the default) YouTube goes live when OBS
   * starts streaming and ends when it stops. Nothing is undone on failure:
   * what was created before the failing step stays on YouTube.
   * @param {{title?: string, description?: string, start?: Date|string|number,
   *   privacy?: 'public'|'unlisted'|'private', enableAutoStart?: boolean}} options
   * @returns {Promise<{broadcastId: string, streamId: string, server: string, key: string, watchUrl: string}>}
   */
  async createEvent({ title, description = '', start = new Date(), privacy = 'unlisted', enableAutoStart = true } = {}) {
    const scheduledStartTime = new Date(start instanceof Date ? start.getTime() : start).toISOString();
    const broadcast = await this.#request('POST', 'liveBroadcasts', [['part', BROADCAST_PARTS]], {
      snippet: { title, description, scheduledStartTime },
      status: { privacyStatus: privacy, selfDeclaredMadeForKids: false },
      contentDetails: { enableAutoStart, enableAutoStop: true, monitorStream: { enableMonitorStream: false } },
    });
    const stream = await this.#request('POST', 'liveStreams', [['part', 'snippet,cdn,contentDetails']], {
      snippet: { title: `${title} (Nuvra Live)` },
      cdn: { ingestionType: 'rtmp', resolution: 'variable', frameRate: 'variable' },
      contentDetails: { isReusable: false },
    });
    await this.#request('POST', 'liveBroadcasts/bind', [
      ['id', broadcast.id],
      ['part', 'id,contentDetails'],
      ['streamId', stream.id],
    ]);
    const ingestion = stream.cdn?.ingestionInfo ?? {};
    return {
      broadcastId: broadcast.id,
      streamId: stream.id,
      server: ingestion.ingestionAddress,
      key: ingestion.streamName,
      watchUrl: watchUrl(broadcast.id),
    };
  }

  /**
   * Moves a broadcast to live or complete; only needed for events created
   * with automatic start off.
   * @param {string} broadcastId
   * @param {'live'|'complete'} status
   * @returns {Promise<object>} YouTube's answer
   */
  transition(broadcastId, status) {
    return this.#request('POST', 'liveBroadcasts/transition', [
      ['id', broadcastId],
      ['broadcastStatus', status],
      ['part', 'status'],
    ]);
  }

  async #request(method, path, parameters = [], body) {
    const query = new URLSearchParams(parameters).toString();
    const headers = { Authorization: `Bearer ${this.#token}` };
    const init = { method, headers };
    if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    // Called as a plain function: the browser's fetch refuses to run as a method of another object.
    const send = this.#fetch;
    const response = await send(`${API_BASE}/${path}${query ? `?${query}` : ''}`, init);
    const answer = await readRecord(response);
    if (!response.ok) throw new Error(answer.error?.message || `YouTube said ${response.status}`);
    return answer;
  }
}

async function readRecord(response) {
  try {
    const answer = await response.json();
    return typeof answer === 'object' && answer !== null ? answer : {};
  } catch {
    return {};
  }
}
