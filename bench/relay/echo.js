// A WebSocket echo server on 127.0.0.1 for the relay benchmark, in a process
// of its own so that it never shares an event loop with the measuring client.
// Prints its port on the first line of standard output.
//
//   node bench/relay/echo.js

import { WebSocketServer } from 'ws';

const server = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false, maxPayload: 0 });
server.on('connection', (socket) => {
  socket.on('message', (data, isBinary) => socket.send(data, { binary: isBinary }));
  socket.on('error', () => {});
});
server.on('listening', () => process.stdout.write(`${server.address().port}\n`));
