// Writes the update corpus the C++ benchmark reads and times the same three
// operations with the reference library:
//   node bench/engines/yjs/bench.mjs <corpus dir>
//   YJS_CORPUS=<corpus dir> build/bench/engines/yjs/bench_yjs
// Corpus: a state of about 50 KB (formatted paragraphs), 127 one-keystroke
// updates of a second writer, the state vector of the state.
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import * as Y from '../../../tests/js/node_modules/yjs/dist/yjs.mjs'

const dir = process.argv[2]
if (!dir) throw new Error('usage: bench.mjs <corpus dir>')
mkdirSync(dir, { recursive: true })

const a = new Y.Doc()
a.clientID = 1
const frag = a.getXmlFragment('content')
let n = 0
while (Y.encodeStateAsUpdate(a).length < 50 * 1024) {
  a.transact(() => {
    const p = new Y.XmlElement('paragraph')
    const t = new Y.XmlText()
    p.insert(0, [t])
    frag.insert(frag.length, [p])
    t.insert(0, `Absatz ${n} mit Mängeln an der Fassade, `)
    t.insert(t.length, 'fett', { bold: {} })
    t.insert(t.length, ' und ein Verweis.', { link: { href: 'https://example.com/' + n } })
  })
  n++
}
const state = Y.encodeStateAsUpdate(a)
const sv = Y.encodeStateVector(a)
const b = new Y.Doc()
b.clientID = 2
Y.applyUpdate(b, state)
const updates = []
b.on('update', (u) => updates.push(u))
const texts = b.getXmlFragment('content').toArray().map((p) => p.get(0))
for (let i = 0; i < 127; i++) texts[i % texts.length].insert(3, 'x')

writeFileSync(join(dir, 'state.bin'), state)
writeFileSync(join(dir, 'sv.bin'), sv)
updates.forEach((u, i) => writeFileSync(join(dir, `update-${String(i).padStart(3, '0')}.bin`), u))

function time (name, fn) {
  for (let i = 0; i < 20; i++) fn()
  let runs = 0
  const start = performance.now()
  while (performance.now() - start < 1000) { fn(); runs++ }
  const us = ((performance.now() - start) * 1000) / runs
  console.log(`${name}: ${us.toFixed(2)} µs`)
}

const all = [state, ...updates]
const merged = Y.mergeUpdates(all)
time('node validate one-character update', () => Y.decodeUpdate(updates[0]))
time('node merge 50 KB state + 127 updates', () => Y.mergeUpdates(all))
time('node diff against state vector', () => Y.diffUpdate(merged, sv))
console.log(`state ${state.length} bytes, merged ${merged.length} bytes`)
