import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { test } from 'node:test';
import { authResponse, base64, sha256, sha256Base64, utf8Bytes } from '../../web/packages/obs-control/src/sha256.js';

const hex = (bytes) => Buffer.from(bytes).toString('hex');

test('sha256 matches node:crypto around every block boundary and on long inputs', () => {
  // 55 bytes is the last length that pads into one block, 56 needs two; 64
  // fills a block exactly.
  const lengths = [0, 1, 2, 3, 31, 32, 33, 55, 56, 57, 63, 64, 65, 111, 112, 119, 120, 127, 128, 129, 1000, 4096, 65537];
  for (let n = 0; n < 200; n++) lengths.push(n);
  for (const length of lengths) {
    const input = randomBytes(length);
    assert.equal(hex(sha256(input)), createHash('sha256').update(input).digest('hex'), `length ${length}`);
  }
});

test('sha256 of nothing is the standard empty-message digest', () => {
  assert.equal(hex(sha256(new Uint8Array())), 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
});

test('base64 matches the standard alphabet and padding', () => {
  assert.equal(base64(new Uint8Array()), '');
  assert.equal(base64(utf8Bytes('f')), 'Zg==');
  assert.equal(base64(utf8Bytes('fo')), 'Zm8=');
  assert.equal(base64(utf8Bytes('foo')), 'Zm9v');
  assert.equal(base64(new Uint8Array([0xfb, 0xff, 0xbf])), '+/+/');
  for (let length = 0; length < 100; length++) {
    const input = randomBytes(length);
    assert.equal(base64(input), input.toString('base64'), `length ${length}`);
  }
});

test('sha256Base64 and authResponse hash UTF-8 text as obs-websocket does', () => {
  const reference = (text) => createHash('sha256').update(text, 'utf8').digest('base64');
  for (const text of ['', 'password', 'pässwörd 🎥', 'x'.repeat(56)]) {
    assert.equal(sha256Base64(text), reference(text));
  }
  const [password, salt, challenge] = ['supersecretpassword', 'lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=', '+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY='];
  assert.equal(authResponse(password, salt, challenge), reference(reference(password + salt) + challenge));
});
