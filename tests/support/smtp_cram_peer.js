// A real SMTP server (the npm package smtp-server) that offers CRAM-MD5 only, after STARTTLS,
// for the mail client's tests.
//
//   node smtp_cram_peer.js <state-dir> <cert.pem> <key.pem> <user> <password>
//
// Listens on a free loopback port, writes it to <state-dir>/cram_port (atomically) and runs
// until SIGTERM. Every accepted message is stored in <state-dir>/mail/cram/<first recipient>.eml
// as received (after the dot transparency is undone), beside a .json file with the envelope.
'use strict';

const fs = require('fs');
const path = require('path');
const { SMTPServer } = require('smtp-server');

const [state, certFile, keyFile, user, password] = process.argv.slice(2);
const folder = path.join(state, 'mail', 'cram');
fs.mkdirSync(folder, { recursive: true });

const server = new SMTPServer({
  name: 'mail.test',
  key: fs.readFileSync(keyFile),
  cert: fs.readFileSync(certFile),
  authMethods: ['CRAM-MD5'],
  authOptional: false,
  disableReverseLookup: true,
  size: 10 * 1024 * 1024,
  logger: false,
  onAuth(auth, session, callback) {
    if (auth.method === 'CRAM-MD5' && auth.username === user && auth.validatePassword(password)) {
      callback(null, { user });
    } else {
      callback(new Error('Invalid username or password'));
    }
  },
  onData(stream, session, callback) {
    const chunks = [];
    stream.on('data', (c) => chunks.push(c));
    stream.on('end', () => {
      const env = session.envelope;
      const base = path.join(folder, env.rcptTo[0].address);
      const record = {
        mail_from: env.mailFrom.address,
        rcpt_tos: env.rcptTo.map((r) => r.address),
        mail_options: Object.entries(env.mailFrom.args || {}).map(([k, v]) => `${k}=${v}`),
        tls: Boolean(session.secure),
        login: session.user || null,
      };
      fs.writeFileSync(base + '.json.tmp', JSON.stringify(record));
      fs.writeFileSync(base + '.eml.tmp', Buffer.concat(chunks));
      fs.renameSync(base + '.json.tmp', base + '.json');
      fs.renameSync(base + '.eml.tmp', base + '.eml');
      callback(null, 'Ok: queued');
    });
  },
});

server.on('error', (err) => console.error('smtp_cram_peer:', err.message));
server.listen(0, '127.0.0.1', () => {
  const tmp = path.join(state, 'cram_port.tmp');
  fs.writeFileSync(tmp, String(server.server.address().port) + '\n');
  fs.renameSync(tmp, path.join(state, 'cram_port'));
});
process.on('SIGTERM', () => process.exit(0));
