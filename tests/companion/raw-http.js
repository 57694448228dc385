// HTTP over a bare socket, for requests that fetch would tidy up first
// (dot segments, encoded slashes, backslashes, NUL bytes) and for clients
// that misbehave on purpose.
//
//   const res = await rawRequest(port, 'GET /%2e%2e/secret HTTP/1.1\r\nHost: x\r\n\r\n');
//   res.status === 404; res.headers['content-type']; res.body

import { connect } from 'node:net';

/**
 * Sends the bytes as they are and reads one answer, then closes.
 * @param {number} port
 * @param {string|Buffer} bytes a whole request
 * @param {{timeoutMs?: number}} [options]
 * @returns {Promise<{status: number, headers: Record<string, string>, body: string, raw: string}>}
 */
export function rawRequest(port, bytes, { timeoutMs = 5000 } = {}) {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port });
    let data = Buffer.alloc(0);
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error(`no whole answer within ${timeoutMs} ms: ${JSON.stringify(data.toString('latin1'))}`));
    }, timeoutMs);
    const finish = (answer) => {
      clearTimeout(timer);
      socket.destroy();
      resolve(answer);
    };
    socket.on('connect', () => socket.write(bytes));
    socket.on('data', (chunk) => {
      data = Buffer.concat([data, chunk]);
      const answer = parseAnswer(data);
      if (answer) finish(answer);
    });
    socket.on('end', () => {
      const answer = parseAnswer(data, true);
      if (answer) finish(answer);
      else {
        clearTimeout(timer);
        reject(new Error(`connection ended without an answer: ${JSON.stringify(data.toString('latin1'))}`));
      }
    });
    socket.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
  });
}

/** A GET for the target, which is sent exactly as given. */
export function rawGet(port, target, headers = {}) {
  const lines = [`GET ${target} HTTP/1.1`, 'Host: 127.0.0.1', 'Connection: close'];
  for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
  return rawRequest(port, Buffer.from(lines.join('\r\n') + '\r\n\r\n', 'latin1'));
}

/**
 * One answer from the bytes, or null while incomplete.
 * @param {Buffer} data
 * @param {boolean} [ended] the peer closed, so a body without a length ends here
 */
export function parseAnswer(data, ended = false) {
  const end = data.indexOf('\r\n\r\n');
  if (end < 0) return null;
  const head = data.subarray(0, end).toString('latin1').split('\r\n');
  const status = Number(head[0].split(' ')[1]);
  const headers = {};
  for (const line of head.slice(1)) {
    const colon = line.indexOf(':');
    headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
  }
  const rest = data.subarray(end + 4);
  let body;
  if (headers['content-length'] !== undefined) {
    const length = Number(headers['content-length']);
    if (rest.length < length) return null;
    body = rest.subarray(0, length);
  } else if (status === 304 || status === 204 || ended) {
    body = rest;
  } else {
    return null;
  }
  return { status, headers, body: body.toString('utf8'), raw: data.toString('latin1') };
}

/**
 * Sends GET /panel/ on an open connection and resolves with the answer's
 * status once the whole answer has come, leaving the connection open.
 * @param {import('node:net').Socket} socket
 * @returns {Promise<number>}
 */
export function askPanel(socket) {
  return new Promise((resolve, reject) => {
    let data = Buffer.alloc(0);
    const onData = (chunk) => {
      data = Buffer.concat([data, chunk]);
      const answer = parseAnswer(data);
      if (!answer) return;
      socket.off('data', onData);
      socket.off('error', reject);
      resolve(answer.status);
    };
    socket.on('data', onData);
    socket.once('error', reject);
    socket.write('GET /panel/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
  });
}

/**
 * Opens a connection, sends the bytes and notes when the companion closes it.
 * @param {number} port
 * @param {string|Buffer} bytes
 * @param {{localAddress?: string}} [options] the loopback address to send from
 * @returns {Promise<{socket: import('node:net').Socket, openedAt: number, closedAt: number, data: string}>}
 */
export function openSending(port, bytes, { localAddress } = {}) {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port, localAddress });
    const record = { socket, openedAt: 0, closedAt: 0, data: '' };
    socket.on('data', (chunk) => (record.data += chunk.toString('latin1')));
    socket.on('error', () => {});
    socket.on('close', () => (record.closedAt = Date.now()));
    socket.once('connect', () => {
      record.openedAt = Date.now();
      if (bytes.length) socket.write(bytes);
      resolve(record);
    });
    socket.once('error', reject);
  });
}
