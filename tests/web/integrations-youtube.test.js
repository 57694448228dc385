// YouTubeLive against a stand-in for the YouTube Data API on loopback: the
// client's fetch goes to Google's address, and the test's fetch carries it
// to the local server instead, so nothing leaves this machine.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, afterEach, before, describe, test } from 'node:test';

import { YOUTUBE_SCOPE, YouTubeLive, watchUrl } from '../../web/packages/integrations/src/youtube.js';
import * as integrations from '../../web/packages/integrations/src/index.js';

const API = 'https://www.googleapis.com/youtube/v3/';
const platformFetch = globalThis.fetch;

let server;
let base;
/** Every request the fake API saw: {method, path, query, headers, body}. */
let seen = [];
/** Answers by "METHOD path": {status, json} or {status, text}; the default is 200 with {}. */
let answers = {};

before(async () => {
  server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      const url = new URL(request.url, 'http://x');
      const name = `${request.method} ${url.pathname.replace('/youtube/v3/', '')}`;
      seen.push({ name, query: url.search.slice(1), headers: request.headers, body: body ? JSON.parse(body) : undefined });
      const answer = answers[name] ?? { status: 200, json: {} };
      if ('text' in answer) {
        response.writeHead(answer.status, { 'Content-Type': 'text/html' }).end(answer.text);
      } else {
        response.writeHead(answer.status, { 'Content-Type': 'application/json' }).end(JSON.stringify(answer.json));
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}/youtube/v3/`;
});

after(() => new Promise((resolve) => server.close(resolve)));

afterEach(() => {
  seen = [];
  answers = {};
});

/** A fetch with the browser's calling form that takes Google's address to the fake. */
function loopbackFetch(url, init) {
  assert.ok(url.startsWith(API), `went to ${url}`);
  return platformFetch(base + url.slice(API.length), init);
}

const client = () => new YouTubeLive('tok-123', { fetch: loopbackFetch });

describe('YouTubeLive requests', () => {
  test('channel: GET channels with the token and no Content-Type; the first item', async () => {
    answers['GET channels'] = { status: 200, json: { items: [{ id: 'UC1', snippet: { title: 'Choir' } }, { id: 'UC2' }] } };
    assert.deepEqual(await client().channel(), { id: 'UC1', title: 'Choir' });
    assert.equal(seen.length, 1);
    assert.equal(seen[0].name, 'GET channels');
    assert.equal(seen[0].query, 'part=snippet&mine=true');
    assert.equal(seen[0].headers.authorization, 'Bearer tok-123');
    assert.equal(seen[0].headers['content-type'], undefined);
    assert.equal(seen[0].body, undefined);
  });

  test('channel on an account without one fails with a sentence', async () => {
    for (const json of [{ items: [] }, {}]) {
      answers['GET channels'] = { status: 200, json };
      await assert.rejects(client().channel(), { message: 'This Google account has no YouTube channel yet.' });
    }
  });

  test('broadcasts: commas of part go out as %2C; one summary per item in the API order', async () => {
    answers['GET liveBroadcasts'] = {
      status: 200,
      json: {
        items: [
          {
            id: 'b 1&x',
            snippet: { title: 'First', scheduledStartTime: '2026-12-31T18:00:00Z' },
            status: { lifeCycleStatus: 'ready', privacyStatus: 'unlisted' },
            contentDetails: { boundStreamId: 's1' },
          },
          { id: 'b2', snippet: { title: 'Second' }, status: {}, contentDetails: {} },
        ],
      },
    };
    const list = await client().broadcasts();
    assert.equal(seen[0].query, 'part=snippet%2Cstatus%2CcontentDetails&mine=true&maxResults=25');
    assert.equal(seen[0].headers['content-type'], undefined);
    assert.deepEqual(list, [
      {
        id: 'b 1&x',
        title: 'First',
        scheduledStart: '2026-12-31T18:00:00Z',
        status: 'ready',
        privacy: 'unlisted',
        streamId: 's1',
        watchUrl: 'https://www.youtube.com/watch?v=b%201%26x',
      },
      { id: 'b2', title: 'Second', scheduledStart: undefined, status: undefined, privacy: undefined, streamId: null, watchUrl: 'https://www.youtube.com/watch?v=b2' },
    ]);
    answers['GET liveBroadcasts'] = { status: 200, json: {} };
    assert.deepEqual(await client().broadcasts(), []);
  });

  test('createEvent with only a title: broadcast, stream, bind, strictly in that order', async () => {
    answers['POST liveBroadcasts'] = { status: 200, json: { id: 'bc-1' } };
    answers['POST liveStreams'] = {
      status: 200,
      json: { id: 'st-1', cdn: { ingestionInfo: { ingestionAddress: 'rtmp://a.rtmp.youtube.com/live2', streamName: 'abcd-efgh' } } },
    };
    const before = Date.now();
    const event = await client().createEvent({ title: 'Carols & more' });
    const after = Date.now();

    assert.deepEqual(event, {
      broadcastId: 'bc-1',
      streamId: 'st-1',
      server: 'rtmp://a.rtmp.youtube.com/live2',
      key: 'abcd-efgh',
      watchUrl: 'https://www.youtube.com/watch?v=bc-1',
    });
    assert.deepEqual(
      seen.map(({ name, query }) => [name, query]),
      [
        ['POST liveBroadcasts', 'part=snippet%2Cstatus%2CcontentDetails'],
        ['POST liveStreams', 'part=snippet%2Ccdn%2CcontentDetails'],
        ['POST liveBroadcasts/bind', 'id=bc-1&part=id%2CcontentDetails&streamId=st-1'],
      ],
    );
    const [broadcast, stream, bind] = seen;
    const { scheduledStartTime, ...snippet } = broadcast.body.snippet;
    assert.match(scheduledStartTime, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.ok(Date.parse(scheduledStartTime) >= before && Date.parse(scheduledStartTime) <= after, 'scheduled for now');
    assert.deepEqual(snippet, { title: 'Carols & more', description: '' });
    assert.deepEqual(broadcast.body.status, { privacyStatus: 'unlisted', selfDeclaredMadeForKids: false });
    assert.deepEqual(broadcast.body.contentDetails, {
      enableAutoStart: true,
      enableAutoStop: true,
      monitorStream: { enableMonitorStream: false },
    });
    assert.deepEqual(stream.body, {
      snippet: { title: 'Carols & more (Nuvra Live)' },
      cdn: { ingestionType: 'rtmp', resolution: 'variable', frameRate: 'variable' },
      contentDetails: { isReusable: false },
    });
    for (const request of [broadcast, stream]) assert.equal(request.headers['content-type'], 'application/json');
    assert.equal(bind.headers['content-type'], undefined);
    assert.equal(bind.body, undefined);
    for (const request of seen) assert.equal(request.headers.authorization, 'Bearer tok-123');
  });

  test('createEvent passes its options on', async () => {
    answers['POST liveBroadcasts'] = { status: 200, json: { id: 'bc-2' } };
    await client().createEvent({
      title: 'Later',
      description: 'Our concert',
      start: '2027-01-06T19:00:00+01:00',
      privacy: 'private',
      enableAutoStart: false,
    });
    const { body } = seen[0];
    assert.deepEqual(body.snippet, { title: 'Later', description: 'Our concert', scheduledStartTime: '2027-01-06T18:00:00.000Z' });
    assert.equal(body.status.privacyStatus, 'private');
    assert.equal(body.contentDetails.enableAutoStart, false);
    assert.equal(body.contentDetails.enableAutoStop, true);
  });

  test('createEvent stops at the failing step and undoes nothing', async () => {
    answers['POST liveBroadcasts'] = { status: 200, json: { id: 'bc-3' } };
    answers['POST liveStreams'] = { status: 403, json: { error: { code: 403, message: 'The user is not enabled for live streaming.' } } };
    await assert.rejects(client().createEvent({ title: 'x' }), { message: 'The user is not enabled for live streaming.' });
    assert.deepEqual(seen.map((r) => r.name), ['POST liveBroadcasts', 'POST liveStreams']);

    seen = [];
    answers['POST liveBroadcasts'] = { status: 400, json: { error: { message: 'Invalid title' } } };
    await assert.rejects(client().createEvent({ title: 'x' }), { message: 'Invalid title' });
    assert.deepEqual(seen.map((r) => r.name), ['POST liveBroadcasts']);
  });

  test('transition: POST with id, broadcastStatus and part, no body; the answer as it came', async () => {
    answers['POST liveBroadcasts/transition'] = { status: 200, json: { id: 'bc-1', status: { lifeCycleStatus: 'live' } } };
    assert.deepEqual(await client().transition('bc-1', 'live'), { id: 'bc-1', status: { lifeCycleStatus: 'live' } });
    assert.equal(seen[0].query, 'id=bc-1&broadcastStatus=live&part=status');
    assert.equal(seen[0].headers['content-type'], undefined);
  });

  test('form-encodes query values: a space is +', async () => {
    await client().transition('a b,c', 'complete');
    assert.equal(seen[0].query, 'id=a+b%2Cc&broadcastStatus=complete&part=status');
  });
});

describe('YouTubeLive failures', () => {
  test('error texts: the API message, else "YouTube said" and the status', async () => {
    const cases = [
      [{ status: 401, json: { error: { code: 401, message: 'Request had invalid authentication credentials.' } } }, 'Request had invalid authentication credentials.'],
      [{ status: 401, text: '<html>Unauthorized</html>' }, 'YouTube said 401'],
      [{ status: 500, json: { error: { code: 500 } } }, 'YouTube said 500'],
      [{ status: 503, json: null }, 'YouTube said 503'],
      [{ status: 429, text: '' }, 'YouTube said 429'],
    ];
    for (const [answer, message] of cases) {
      answers['GET channels'] = answer;
      await assert.rejects(client().channel(), { message }, JSON.stringify(answer));
    }
  });

  test('a success whose body is not JSON counts as an empty record', async () => {
    answers['POST liveBroadcasts/transition'] = { status: 200, text: 'ok' };
    assert.deepEqual(await client().transition('b', 'live'), {});
  });

  test('a network failure fails with the platform message', async () => {
    const refused = new YouTubeLive('t', { fetch: () => Promise.reject(new TypeError('Failed to fetch')) });
    await assert.rejects(refused.channel(), { name: 'TypeError', message: 'Failed to fetch' });
  });

  test('the default fetch is the platform one, called unbound (browsers refuse it as a method)', async () => {
    let calledOn = 'not called';
    globalThis.fetch = function browserLikeFetch(url, init) {
      calledOn = this;
      if (this !== undefined && this !== globalThis) return Promise.reject(new TypeError('Illegal invocation'));
      return loopbackFetch(url, init);
    };
    try {
      answers['GET channels'] = { status: 200, json: { items: [{ id: 'UC9', snippet: { title: 'T' } }] } };
      assert.deepEqual(await new YouTubeLive('tok').channel(), { id: 'UC9', title: 'T' });
      assert.ok(calledOn === undefined || calledOn === globalThis);
    } finally {
      globalThis.fetch = platformFetch;
    }
  });
});

test('watchUrl percent-encodes the id as a URI component', () => {
  assert.equal(watchUrl('dQw4w9WgXcQ'), 'https://www.youtube.com/watch?v=dQw4w9WgXcQ');
  assert.equal(watchUrl("a b/c?d&e=f#g'"), "https://www.youtube.com/watch?v=a%20b%2Fc%3Fd%26e%3Df%23g'");
});

test('the entry module re-exports the YouTube client and the links', () => {
  assert.equal(integrations.YouTubeLive, YouTubeLive);
  assert.equal(integrations.watchUrl, watchUrl);
  assert.equal(integrations.YOUTUBE_SCOPE, 'https://www.googleapis.com/auth/youtube');
  assert.equal(YOUTUBE_SCOPE, integrations.YOUTUBE_SCOPE);
  for (const name of ['requestGoogleAccessToken', 'inviteMessage', 'gmailComposeUrl', 'mailtoUrl', 'googleCalendarUrl']) {
    assert.equal(typeof integrations[name], 'function', name);
  }
});
