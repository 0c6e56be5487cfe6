'use strict';
// A loopback receiver of error reports for the report client's tests.
//
//   node receiver.js '<answers as JSON>' <expected public key>
//
// Listens on 127.0.0.1 with a port of the system's choice and prints
// "listening <port>". Then, for every request, it prints one JSON line
// {"problems": [...], "auth": {...}, "header": {...}, "item": {...},
//  "event": {...}} once the body has arrived, and answers with the next entry
// of the answer list (200 once the list runs out). An answer is
// {"status": N, "retryAfter": "..", "rateLimits": "..", "delayMs": N,
//  "close": true}; "close" drops the connection without an answer.
//
// The envelope is read by the JavaScript SDK's own parser, so what it
// accepts is what the server side reads.
const http = require('node:http');
const { parseEnvelope, makeDsn } = require('@sentry/core');

const answers = JSON.parse(process.argv[2] || '[]');
const publicKey = process.argv[3] || '';
let served = 0;

function parseAuth(value, problems) {
  const fields = {};
  if (!value || !value.startsWith('Sentry ')) {
    problems.push(`auth header: ${JSON.stringify(value)}`);
    return fields;
  }
  for (const part of value.slice('Sentry '.length).split(',')) {
    const eq = part.indexOf('=');
    fields[part.slice(0, eq).trim()] = part.slice(eq + 1).trim();
  }
  if (fields.sentry_version !== '7') problems.push('sentry_version is not 7');
  if (fields.sentry_key !== publicKey) problems.push('sentry_key differs');
  if (!fields.sentry_client) problems.push('no sentry_client');
  if ('sentry_secret' in fields) problems.push('secret sent');
  return fields;
}

// The byte after a length-declared payload must be "\n" or the end, and
// nothing may follow; the SDK parser skips it without looking.
function checkFraming(body, length, problems) {
  const first = body.indexOf(10);
  const second = body.indexOf(10, first + 1);
  const end = second + 1 + length;
  const ok = body.length === end || (body.length === end + 1 && body[end] === 10);
  if (!ok) problems.push(`payload framing: ${body.length} bytes, item ends at ${end}`);
}

function check(req, body) {
  const problems = [];
  const record = { problems };
  if (req.method !== 'POST') problems.push(`method ${req.method}`);
  if (req.url !== '/api/42/envelope/') problems.push(`path ${req.url}`);
  if (req.headers['content-type'] !== 'application/x-sentry-envelope') {
    problems.push(`content type ${req.headers['content-type']}`);
  }
  if (!req.headers['user-agent']) problems.push('no user agent');
  record.auth = parseAuth(req.headers['x-sentry-auth'], problems);
  try {
    const [header, items] = parseEnvelope(new Uint8Array(body));
    record.header = header;
    if (!makeDsn(header.dsn)) problems.push(`dsn header ${header.dsn}`);
    if (items.length !== 1) problems.push(`${items.length} items`);
    const [item, payload] = items[0];
    record.item = item;
    if (item.type !== 'event') problems.push(`item type ${item.type}`);
    if (typeof item.length !== 'number') problems.push('item without length');
    checkFraming(body, item.length, problems);
    const event = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(payload));
    record.event = event;
    if (!/^[0-9a-f]{32}$/.test(event.event_id)) problems.push('event_id form');
    if (event.event_id !== header.event_id) problems.push('event_id differs');
  } catch (err) {
    problems.push(`envelope: ${err.message}`);
  }
  return record;
}

function respond(answer, res, record) {
  const headers = { 'Content-Type': 'application/json' };
  if (answer.retryAfter !== undefined) headers['Retry-After'] = answer.retryAfter;
  if (answer.rateLimits !== undefined) headers['X-Sentry-Rate-Limits'] = answer.rateLimits;
  const status = answer.status || 200;
  const body = status === 200 ? { id: record.event && record.event.event_id } : { detail: 'scripted' };
  res.writeHead(status, headers);
  res.end(JSON.stringify(body));
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', () => {
    const answer = answers[served] || { status: 200 };
    served += 1;
    const record = check(req, Buffer.concat(chunks));
    process.stdout.write(`${JSON.stringify(record)}\n`);
    if (answer.close) {
      req.socket.destroy();
      return;
    }
    setTimeout(() => respond(answer, res, record), answer.delayMs || 0);
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
