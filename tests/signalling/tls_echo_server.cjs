// A WebSocket echo server over TLS, for the client's certificate checks.
//   node tls_echo_server.cjs CERT.pem KEY.pem WEB_DIR
// Listens on a free port of 127.0.0.1 and prints "listening on PORT". Each connection first
// gets {"path":...} with the request path, then every message back.
'use strict';
const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');
const { createRequire } = require('node:module');

const [cert, key, webDir] = process.argv.slice(2);
const { WebSocketServer } = createRequire(path.join(webDir, 'package.json'))('ws');

const server = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) });
const wss = new WebSocketServer({ server });
wss.on('connection', (ws, request) => {
  ws.send(JSON.stringify({ path: request.url }));
  ws.on('message', (data, isBinary) => ws.send(data, { binary: isBinary }));
});
server.on('tlsClientError', () => {}); // refused handshakes are what some tests expect
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`listening on ${server.address().port}\n`);
});
