// Clients of the collaboration server for tests/domains/collab: browsers' providers
// (yjs with y-websocket's WebsocketProvider over ws) and raw sockets speaking
// the sync and awareness messages. One scenario a run:
//
//   COLLAB_URL=ws://127.0.0.1:port/collab COLLAB='{"room":...}' node collabclient.mjs <scenario>
//
// Prints one JSON line with what it saw and exits 0, or prints the failure
// and exits 1. Every wait has a generous deadline and fails the run when
// it passes.
import * as Y from 'yjs'
import { WebsocketProvider } from 'y-websocket'
import * as encoding from 'lib0/encoding'
import * as decoding from 'lib0/decoding'
import WebSocket from 'ws'

const base = process.env.COLLAB_URL
const args = JSON.parse(process.env.COLLAB || '{}')
const deadline = 60000

function until (what, cond, ms = deadline) {
  return new Promise((resolve, reject) => {
    const started = Date.now()
    const tick = () => {
      let v
      try { v = cond() } catch (e) { return reject(e) }
      if (v) return resolve(v)
      if (Date.now() - started > ms) return reject(new Error('timed out waiting for ' + what))
      setTimeout(tick, 20)
    }
    tick()
  })
}

function provider (room, token) {
  const doc = new Y.Doc()
  const p = new WebsocketProvider(base, room, doc, {
    WebSocketPolyfill: WebSocket, params: { token }, disableBc: true, maxBackoffTime: 500
  })
  p.events = []
  const t0 = Date.now()
  p.on('status', ({ status }) => p.events.push(status))
  p.on('connection-close', (ev) => p.events.push(`close ${ev ? ev.code : 'local'} after ${Date.now() - t0} ms`))
  return { doc, p }
}

const content = (doc) => doc.getXmlFragment('content').toString()
const sv = (doc) => Buffer.from(Y.encodeStateVector(doc)).toString('base64')

function paragraph (doc, text) {
  const frag = doc.getXmlFragment('content')
  const el = new Y.XmlElement('paragraph')
  const t = new Y.XmlText()
  el.insert(0, [t])
  t.insert(0, text)
  frag.insert(frag.length, [el])
}

// A raw socket: resolves once open; records every message and the close.
function raw (room, token) {
  const ws = new WebSocket(`${base}/${room}?token=${encodeURIComponent(token)}`)
  ws.binaryType = 'arraybuffer'
  ws.got = []
  ws.closed = null
  ws.on('message', (m) => ws.got.push(new Uint8Array(m)))
  ws.on('close', (code, reason) => { ws.closed = { code, reason: reason.toString() } })
  ws.on('error', (e) => { ws.error = e.message })
  return new Promise((resolve, reject) => {
    ws.on('open', () => resolve(ws))
    ws.on('unexpected-response', (req, res) => reject(new Error('refused with ' + res.statusCode)))
  })
}

function awarenessMessage (client, clock, state) {
  const inner = encoding.createEncoder()
  encoding.writeVarUint(inner, 1)
  encoding.writeVarUint(inner, client)
  encoding.writeVarUint(inner, clock)
  encoding.writeVarString(inner, JSON.stringify(state))
  const e = encoding.createEncoder()
  encoding.writeVarUint(e, 1)
  encoding.writeVarUint8Array(e, encoding.toUint8Array(inner))
  return encoding.toUint8Array(e)
}

function syncMessage (step, payload) {
  const e = encoding.createEncoder()
  encoding.writeVarUint(e, 0)
  encoding.writeVarUint(e, step)
  encoding.writeVarUint8Array(e, payload)
  return encoding.toUint8Array(e)
}

// The type of each message a raw socket received.
const types = (ws) => ws.got.map((m) => decoding.readVarUint(decoding.createDecoder(m)))

const scenarios = {
  // Two providers edit concurrently and converge.
  async edit () {
    const a = provider(args.room, args.tokens[0])
    const b = provider(args.room, args.tokens[1])
    await until('both synced', () => a.p.synced && b.p.synced)
    paragraph(a.doc, args.texts[0])
    paragraph(b.doc, args.texts[1])
    await until('convergence', () => {
      const ca = content(a.doc)
      return ca === content(b.doc) && args.texts.every((t) => ca.includes(t))
    })
    const out = { content: content(a.doc), sv: sv(a.doc), svB: sv(b.doc) }
    a.p.destroy()
    b.p.destroy()
    return out
  },

  // One provider reads the room.
  async read () {
    const a = provider(args.room, args.token)
    await until('synced', () => a.p.synced)
    // The server's own step 2 has arrived once synced; give late updates
    // no chance to matter by reading at once.
    const out = { content: content(a.doc), sv: sv(a.doc) }
    a.p.destroy()
    return out
  },

  // Awareness: a raw peer announces itself and is cut off without a word;
  // another announces itself and falls silent. The provider sees both come
  // and go.
  async awareness () {
    const b = provider(args.room, args.tokens[0])
    await until('synced', () => b.p.synced)
    const states = () => b.p.awareness.getStates()
    const gone = await raw(args.room, args.tokens[1])
    gone.send(awarenessMessage(777, 1, { user: { name: 'A' } }))
    await until('A seen', () => states().get(777)?.user?.name === 'A')
    gone.terminate()
    await until('A removed after its connection ended', () => !states().has(777))
    const silent = await raw(args.room, args.tokens[2])
    silent.send(awarenessMessage(888, 1, { user: { name: 'S' } }))
    await until('S seen', () => states().has(888))
    // The sender hears its own announcement too.
    await until('S echoed', () => types(silent).includes(1))
    await until('S expired', () => !states().has(888))
    const stillOpen = silent.readyState === WebSocket.OPEN
    silent.close()
    b.p.destroy()
    return { stillOpen }
  },

  // A lone provider stays connected for longer than its silence limit.
  async lone () {
    const a = provider(args.room, args.token)
    await until('synced', () => a.p.synced)
    a.p.awareness.setLocalState({ user: { name: 'Lone' } })
    await new Promise((resolve) => setTimeout(resolve, args.holdMs))
    const out = { events: [...a.p.events] }
    a.p.destroy()
    return out
  },

  // The room is closed under two providers; they come back and go on.
  async closeroom () {
    const a = provider(args.room, args.tokens[0])
    const b = provider(args.room, args.tokens[1])
    await until('both synced', () => a.p.synced && b.p.synced)
    const res = await fetch(args.closeUrl, { method: 'POST' })
    if (res.status !== 204) throw new Error('close answered ' + res.status)
    await until('both disconnected', () => a.p.events.includes('disconnected') && b.p.events.includes('disconnected'))
    await until('both back', () => a.p.synced && b.p.synced && a.p.wsconnected && b.p.wsconnected)
    paragraph(a.doc, 'after close')
    await until('edit after return', () => content(b.doc).includes('after close'))
    a.p.destroy()
    b.p.destroy()
    return { a: a.p.events, b: b.p.events }
  },

  // A provider edits, then waits for the body replaced from outside the
  // editor: its own paragraph gone, the new text there.
  async replaced () {
    const a = provider(args.room, args.token)
    await until('synced', () => a.p.synced)
    paragraph(a.doc, args.own)
    await until('replaced', () => {
      const c = content(a.doc)
      return c.includes(args.expect) && !c.includes(args.own)
    })
    const out = { content: content(a.doc), events: [...a.p.events] }
    a.p.destroy()
    return out
  },

  // A provider stays in the room while the steps' requests run; a step
  // marked `closes` waits until the room sent it away (with `back`, until it
  // is in again). Answers the disconnections counted after each step and,
  // with `refusedToken`, why a new socket with that token was refused.
  async steps () {
    const a = provider(args.room, args.token)
    await until('synced', () => a.p.synced)
    const gone = () => a.p.events.filter((e) => e === 'disconnected').length
    const seen = []
    let expected = 0
    for (const s of args.steps) {
      const res = await fetch(s.url, { method: s.method, headers: { 'Content-Type': 'application/json' }, body: s.body })
      if (res.status !== s.status) throw new Error(`${s.method} ${s.url} answered ${res.status}: ${await res.text()}`)
      if (s.closes) {
        expected++
        await until('sent away', () => gone() >= expected)
        if (s.back) await until('back', () => a.p.synced && a.p.wsconnected)
      }
      seen.push(gone())
    }
    a.p.destroy()
    let refused = null
    if (args.refusedToken) {
      try {
        const ws = await raw(args.room, args.refusedToken)
        ws.close()
      } catch (e) {
        refused = e.message
      }
    }
    return { seen, refused }
  },

  // A malformed update closes only its own connection.
  async invalid () {
    const ws = await raw(args.room, args.tokens[0])
    ws.send(syncMessage(2, new Uint8Array([1, 5, 200, 1, 2])))
    await until('closed', () => ws.closed)
    const a = provider(args.room, args.tokens[1])
    await until('room goes on', () => a.p.synced)
    a.p.destroy()
    return ws.closed
  },

  // A provider grows the room by `pieces` texts of `pieceBytes` each, one
  // update a piece, and waits for `expectDenied` refusals, which leave it
  // connected; a second provider then enters and reads the room whole.
  // Answers the refusals and which of the first ten pieces of each of
  // `prefixes` the room holds.
  async grow () {
    const denied = []
    const warn = console.warn
    console.warn = (...m) => { denied.push(m.join(' ')) }
    const a = provider(args.room, args.tokens[0])
    await until('synced', () => a.p.synced)
    for (let i = 0; i < args.pieces; i++) paragraph(a.doc, `${args.prefix} ${i} ` + 'x'.repeat(args.pieceBytes))
    await until('refusals', () => denied.length >= args.expectDenied)
    const b = provider(args.room, args.tokens[1])
    await until('second synced', () => b.p.synced)
    const text = content(b.doc)
    const held = {}
    for (const prefix of args.prefixes) {
      held[prefix] = []
      for (let i = 0; i < 10; i++) if (text.includes(`${prefix} ${i} `)) held[prefix].push(i)
    }
    const out = { denied, held, events: [...b.p.events], stillConnected: a.p.wsconnected }
    a.p.destroy()
    b.p.destroy()
    console.warn = warn
    return out
  },

  // Writes `count` paragraphs of `pieceBytes` characters after "prefix i ",
  // one update each, then reads the room afresh until it holds `expect`
  // paragraphs (default `count`).
  async fill () {
    const a = provider(args.room, args.tokens[0])
    await until('synced', () => a.p.synced)
    for (let i = 0; i < args.count; i++) {
      paragraph(a.doc, `${args.prefix} ${i} ` + 'x'.repeat(args.pieceBytes))
      if (i % 8 === 7) await new Promise((resolve) => setTimeout(resolve, 5))
    }
    const b = provider(args.room, args.tokens[1])
    const expect = args.expect ?? args.count
    await until('all read', () => b.p.synced && b.doc.getXmlFragment('content').length >= expect)
    const out = { paragraphs: b.doc.getXmlFragment('content').length }
    a.p.destroy()
    b.p.destroy()
    return out
  },

  // The paragraphs of the room, each as "prefix i" and its length.
  async paragraphs () {
    const a = provider(args.room, args.token)
    await until('synced', () => a.p.synced)
    const out = a.doc.getXmlFragment('content').toArray().map((el) => {
      const text = el.toArray().map((t) => t.toString()).join('')
      return text.split(' ').slice(0, 2).join(' ') + ' ' + text.length
    })
    a.p.destroy()
    return { paragraphs: out }
  },

  // A message one byte over the limit ends the connection.
  async big () {
    const ws = await raw(args.room, args.token)
    ws.send(new Uint8Array(args.size))
    await until('closed', () => ws.closed)
    return { ...ws.closed, error: ws.error }
  }
}

try {
  const out = await scenarios[process.argv[2]]()
  console.log(JSON.stringify(out))
  process.exit(0)
} catch (e) {
  console.log('FAILED: ' + (e && e.stack ? e.stack : e))
  process.exit(1)
}
