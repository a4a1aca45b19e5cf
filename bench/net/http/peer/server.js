'use strict';
// The peer of the request-path benchmark: Fastify and pg answering the
// company read by id and the company list with the statements the daemon
// runs, read from the daemon's own statement files (PEER_SQL: the party
// records' and the party store's company.sql, one after the other), never
// copied.
// The list runs the page and the count side by side, as the daemon does.
//
//   PEER_SQL=company.sql PEER_PORT=8081 PGHOST=... node server.js
const fs = require('fs');
const fastify = require('fastify')({ logger: false });
const { Pool } = require('pg');

// The statement after "-- name: <name> " up to its closing semicolon.
function statement(text, name) {
  const lines = text.split('\n');
  const head = lines.findIndex((l) => l.startsWith(`-- name: ${name} `));
  if (head < 0) throw new Error(`no statement ${name}`);
  const body = [];
  for (let i = head + 1; i < lines.length; i++) {
    if (body.length === 0 && lines[i].startsWith('--')) continue;
    body.push(lines[i]);
    if (lines[i].trimEnd().endsWith(';')) break;
  }
  return body.join('\n');
}

const sql = fs.readFileSync(process.env.PEER_SQL, 'utf8');
const getCompany = { name: 'GetCompany', text: statement(sql, 'GetCompany') };
const listCompanies = { name: 'ListCompanies', text: statement(sql, 'ListCompanies') };
const countCompanies = { name: 'CountCompanies', text: statement(sql, 'CountCompanies') };
const pool = new Pool({ max: Number(process.env.PEER_POOL || 16) });

fastify.get('/v1/companies/:id', async (req, reply) => {
  const r = await pool.query({ ...getCompany, values: [req.params.id] });
  if (r.rows.length === 0) return reply.code(404).send({ title: 'not found' });
  return r.rows[0];
});

fastify.get('/v1/companies', async (req) => {
  const limit = Math.min(Number(req.query.limit || 50), 200);
  const offset = Number(req.query.offset || 0);
  const [page, count] = await Promise.all([
    pool.query({ ...listCompanies, values: [limit, offset, null] }),
    pool.query({ ...countCompanies, values: [null] }),
  ]);
  return { items: page.rows, total: Number(count.rows[0].count) };
});

fastify.listen({ host: '127.0.0.1', port: Number(process.env.PEER_PORT) }).catch((err) => {
  console.error(err);
  process.exit(1);
});
