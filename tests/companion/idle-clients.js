// Opens many kept-alive connections to the companion, one request each,
// prints "ready <count>" when all have their answer, and then keeps them
// open and silent until its standard input closes; then it asks once more on
// every connection and prints "still <count>" for those that answered.
// Run as its own process so that its descriptors do not count against the
// test's own limit.
//
//   node idle-clients.js <port> <count>

import { connect } from 'node:net';

import { askPanel } from './raw-http.js';

const [port, count] = process.argv.slice(2).map(Number);


function open() {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => resolve(socket));
    socket.once('error', reject);
  });
}

const sockets = [];
// In batches, so the listen backlog never overflows.
for (let i = 0; i < count; i += 100) {
  const batch = await Promise.all(Array.from({ length: Math.min(100, count - i) }, open));
  const statuses = await Promise.all(batch.map(askPanel));
  if (statuses.some((status) => status !== 200)) throw new Error(`answers ${statuses}`);
  sockets.push(...batch);
}
console.log(`ready ${sockets.length}`);

process.stdin.resume();
process.stdin.on('end', async () => {
  const statuses = await Promise.all(sockets.map((socket) => askPanel(socket).catch(() => 0)));
  console.log(`still ${statuses.filter((status) => status === 200).length}`);
  for (const socket of sockets) socket.destroy();
  process.exit(0);
});
