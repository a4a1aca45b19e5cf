// The flood of bench/domains/collab/memory.sh: one client writes PARAGRAPHS
// paragraphs of BYTES characters each into a block's "content" fragment (one
// update a paragraph, PACE_MS apart, at most WINDOW bytes unsent), a second client waits
// until it holds them all, then the first deletes them all, the second
// waits until it holds none, and both leave. Meanwhile it samples the
// resident memory of the server process PID every 100 ms.
//
//   URL=ws://127.0.0.1:PORT/collab ROOM=block TOKENS='["a","b"]' PID=123 node flood.mjs
//
// Prints one JSON line: the resident MB before the first client came
// (base), the highest sample (and the highest until the writing ended) and the process's own peak (VmHWM, only
// meaningful for a process that started just before), at the instant both
// clients had left (left), and after AFTER seconds more (default 60, late),
// the update bytes sent and the seconds the writing took.
import fs from 'node:fs'
import * as Y from 'yjs'
import { WebsocketProvider } from 'y-websocket'
import WebSocket from 'ws'

const url = process.env.URL
const room = process.env.ROOM
const tokens = JSON.parse(process.env.TOKENS || '[null,null]')
const pid = Number(process.env.PID)
const paragraphs = Number(process.env.PARAGRAPHS || 1500)
const bytes = Number(process.env.BYTES || 8192)
const windowBytes = Number(process.env.WINDOW || 256 << 10)
const after = Number(process.env.AFTER || 60)
// The pause after each paragraph, as a client typing or pasting (1,500 in
// some 35 s by default).
const pace = Number(process.env.PACE_MS ?? 23)

const status = (key) => {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))
  return m ? Number(m[1]) / 1024 : NaN
}
let peak = 0
const sample = () => { peak = Math.max(peak, status('VmRSS')) }
const sampler = setInterval(sample, 100)

function until (cond, ms = 600000) {
  return new Promise((resolve, reject) => {
    const started = Date.now()
    const tick = () => {
      if (cond()) return resolve()
      if (Date.now() - started > ms) return reject(new Error('timed out'))
      setTimeout(tick, 5)
    }
    tick()
  })
}
function peer (token) {
  const doc = new Y.Doc()
  const p = new WebsocketProvider(url, room, doc, {
    WebSocketPolyfill: WebSocket, params: token ? { token } : {}, disableBc: true
  })
  return { doc, p }
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// Text that does not repeat within a paragraph, as typed text would not.
let seed = 1
function text (n) {
  const letters = 'abcdefghijklmnopqrstuvwxyz      .,'
  let s = ''
  for (let i = 0; i < n; i++) {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff
    s += letters[seed % letters.length]
  }
  return s
}

const base = status('VmRSS')
peak = base
const writer = peer(tokens[0])
let sent = 0
writer.doc.on('update', (u) => { sent += u.length })
await until(() => writer.p.synced)
const frag = writer.doc.getXmlFragment('content')
const start = frag.length
const t0 = Date.now()
for (let i = 0; i < paragraphs; i++) {
  const ws = writer.p.ws
  if (ws && ws.bufferedAmount > windowBytes) await until(() => !writer.p.ws || writer.p.ws.bufferedAmount <= windowBytes)
  writer.doc.transact(() => {
    const p = new Y.XmlElement('paragraph')
    const t = new Y.XmlText()
    t.insert(0, text(bytes))
    p.insert(0, [t])
    frag.insert(frag.length, [p])
  })
  if (pace > 0) await sleep(pace)
  else if (i % 16 === 15) await sleep(0)
}
const peakWriting = peak
const reader = peer(tokens[1])
await until(() => reader.p.synced && reader.doc.getXmlFragment('content').length === start + paragraphs)
const wrote = (Date.now() - t0) / 1000
writer.doc.transact(() => frag.delete(0, frag.length))
await until(() => reader.doc.getXmlFragment('content').length === 0)
await sleep(500)
writer.p.destroy()
reader.p.destroy()
await sleep(500)
sample()
const left = status('VmRSS')
await sleep(after * 1000)
const late = status('VmRSS')
clearInterval(sampler)
console.log(JSON.stringify({ base, peak, peakWriting, hwm: status('VmHWM'), left, late, sent, wrote }))
process.exit(0)
