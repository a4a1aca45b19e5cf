// The reference of bench/domains/collab: a minimal y-websocket-style server with
// rooms in memory (yjs, y-protocols, ws), no admission and no storage.
//
//   [REF_LOG=1] node refserver.mjs PORT
import http from 'node:http'
import * as Y from 'yjs'
import * as syncProtocol from 'y-protocols/sync'
import * as awarenessProtocol from 'y-protocols/awareness'
import * as encoding from 'lib0/encoding'
import * as decoding from 'lib0/decoding'
import { WebSocketServer } from 'ws'

const messageSync = 0
const messageAwareness = 1
const rooms = new Map()
const keepLog = process.env.REF_LOG === '1'

function room (name) {
  let r = rooms.get(name)
  if (r) return r
  const doc = new Y.Doc()
  const awareness = new awarenessProtocol.Awareness(doc)
  awareness.setLocalState(null)
  r = { doc, awareness, conns: new Map(), log: [] }
  doc.on('update', (update, origin) => {
    // With REF_LOG=1 the room keeps every update beside its document, as a
    // server that stores them would until they are written.
    if (keepLog) r.log.push(update)
    const e = encoding.createEncoder()
    encoding.writeVarUint(e, messageSync)
    syncProtocol.writeUpdate(e, update)
    const msg = encoding.toUint8Array(e)
    for (const c of r.conns.keys()) if (c !== origin) send(r, c, msg)
  })
  awareness.on('update', ({ added, updated, removed }, origin) => {
    const changed = added.concat(updated, removed)
    const conn = r.conns.get(origin)
    if (conn) {
      added.forEach((c) => conn.add(c))
      removed.forEach((c) => conn.delete(c))
    }
    const e = encoding.createEncoder()
    encoding.writeVarUint(e, messageAwareness)
    encoding.writeVarUint8Array(e, awarenessProtocol.encodeAwarenessUpdate(awareness, changed))
    const msg = encoding.toUint8Array(e)
    for (const c of r.conns.keys()) send(r, c, msg)
  })
  rooms.set(name, r)
  return r
}

function send (r, conn, msg) {
  if (conn.readyState !== 1) return close(r, conn)
  conn.send(msg, (err) => { if (err) close(r, conn) })
}

function close (r, conn) {
  const ids = r.conns.get(conn)
  if (!ids) return
  r.conns.delete(conn)
  awarenessProtocol.removeAwarenessStates(r.awareness, Array.from(ids), null)
  if (r.conns.size === 0) {
    r.doc.destroy()
    rooms.delete([...rooms].find(([, v]) => v === r)?.[0])
  }
  conn.close()
}

const wss = new WebSocketServer({ noServer: true })
wss.on('connection', (conn, req) => {
  conn.binaryType = 'arraybuffer'
  const r = room(new URL(req.url, 'http://x').pathname.slice(1).split('/').pop())
  r.conns.set(conn, new Set())
  conn.on('message', (data) => {
    const decoder = decoding.createDecoder(new Uint8Array(data))
    const e = encoding.createEncoder()
    switch (decoding.readVarUint(decoder)) {
      case messageSync:
        encoding.writeVarUint(e, messageSync)
        syncProtocol.readSyncMessage(decoder, e, r.doc, conn)
        if (encoding.length(e) > 1) send(r, conn, encoding.toUint8Array(e))
        break
      case messageAwareness:
        awarenessProtocol.applyAwarenessUpdate(r.awareness, decoding.readVarUint8Array(decoder), conn)
        break
    }
  })
  conn.on('close', () => close(r, conn))
  const e = encoding.createEncoder()
  encoding.writeVarUint(e, messageSync)
  syncProtocol.writeSyncStep1(e, r.doc)
  send(r, conn, encoding.toUint8Array(e))
  const states = r.awareness.getStates()
  if (states.size > 0) {
    const a = encoding.createEncoder()
    encoding.writeVarUint(a, messageAwareness)
    encoding.writeVarUint8Array(a, awarenessProtocol.encodeAwarenessUpdate(r.awareness, Array.from(states.keys())))
    send(r, conn, encoding.toUint8Array(a))
  }
})

const server = http.createServer((req, res) => { res.writeHead(404); res.end() })
server.on('upgrade', (req, socket, head) => wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req)))
server.listen(Number(process.argv[2]), '127.0.0.1', () => console.log('listening'))
