// The load client of bench/domains/collab: rooms of two typing peers (yjs with
// y-websocket's WebsocketProvider over ws).
//
//   URL=ws://127.0.0.1:PORT/collab ROOMS='[{"room":..,"tokens":[..,..]}]' node load.mjs run|verify
//
// run: first the round trip (one peer types a character, the other applies
// it and answers, PINGS times a room, all rooms at once), then the rate
// (each peer types UPDATES characters, at most WINDOW ahead of what its
// partner has applied). Prints one JSON line: p50 and p99 of the round
// trip in ms, updates applied per second, the total and the instants of
// the rate phase (Unix ms).
// verify: reads every room afresh and checks that each peer's typing is
// all there.
import * as Y from 'yjs'
import { WebsocketProvider } from 'y-websocket'
import WebSocket from 'ws'

const url = process.env.URL
const rooms = JSON.parse(process.env.ROOMS)
const pings = Number(process.env.PINGS || 200)
const updates = Number(process.env.UPDATES || 1000)
const windowSize = Number(process.env.WINDOW || 20)

function until (cond, ms = 120000) {
  return new Promise((resolve, reject) => {
    const started = Date.now()
    const tick = () => {
      if (cond()) return resolve()
      if (Date.now() - started > ms) return reject(new Error('timed out'))
      setTimeout(tick, 1)
    }
    tick()
  })
}

function peer (room, token) {
  const doc = new Y.Doc()
  const p = new WebsocketProvider(url, room, doc, {
    WebSocketPolyfill: WebSocket, params: token ? { token } : {}, disableBc: true
  })
  return { doc, p }
}

process.setMaxListeners(0)

const pct = (xs, q) => xs[Math.min(xs.length - 1, Math.floor(q * xs.length))]

async function run () {
  const pairs = rooms.map((r) => [peer(r.room, r.tokens[0]), peer(r.room, r.tokens[1])])
  await until(() => pairs.every(([a, b]) => a.p.synced && b.p.synced))

  // Round trip: ping-pong on a text of its own.
  const samples = []
  await Promise.all(pairs.map(async ([a, b]) => {
    const ta = a.doc.getText('ping')
    const tb = b.doc.getText('ping')
    for (let i = 0; i < pings; i++) {
      const [from, to] = i % 2 === 0 ? [ta, tb] : [tb, ta]
      const want = from.length + 1
      const t = performance.now()
      from.insert(from.length, 'x')
      await new Promise((resolve) => {
        const check = () => {
          if (to.length >= want) {
            samples.push(performance.now() - t)
            to.unobserve(check)
            resolve()
          }
        }
        to.observe(check)
        check()
      })
    }
  }))
  samples.sort((x, y) => x - y)

  // Rate: both peers type at once, each a bounded window ahead.
  const t0 = Date.now()
  await Promise.all(pairs.flatMap(([a, b]) => [[a, b, 'A'], [b, a, 'B']].map(async ([self, other, name]) => {
    const mine = self.doc.getText(name)
    const seen = other.doc.getText(name)
    for (let i = 0; i < updates; i++) {
      if (mine.length - seen.length >= windowSize) await until(() => mine.length - seen.length < windowSize)
      mine.insert(mine.length, 'k')
    }
    await until(() => seen.length === updates)
  })))
  const t1 = Date.now()
  const total = pairs.length * 2 * updates
  for (const [a, b] of pairs) { a.p.destroy(); b.p.destroy() }
  console.log(JSON.stringify({
    p50: pct(samples, 0.5), p99: pct(samples, 0.99), rate: total / ((t1 - t0) / 1000), total, t0, t1
  }))
}

async function verify () {
  const readers = rooms.map((r) => peer(r.room, r.tokens[0]))
  await until(() => readers.every((r) => r.p.synced))
  const short = readers.filter((r) => r.doc.getText('A').length !== updates || r.doc.getText('B').length !== updates)
  for (const r of readers) r.p.destroy()
  console.log(JSON.stringify({ rooms: readers.length, incomplete: short.length }))
}

await (process.argv[2] === 'verify' ? verify() : run())
process.exit(0)
