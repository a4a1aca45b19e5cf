// The update codec against the reference library: random edit runs of
// several documents synced in random subsets; every update they write is
// decoded, merged, measured and diffed by the C++ helper and compared.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import * as Y from 'yjs'
import { ytool, b64, must } from './ytool.mjs'

// A small deterministic generator so a failing run can be repeated.
function rng (seed) {
  let s = seed >>> 0
  return () => {
    s = (s + 0x6d2b79f5) >>> 0
    let t = s
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

const words = ['a', 'Wand', 'Fliesen ', 'ß', '😀x', 'Ölfarbe', '\n', '漢字', '', 'z']
const values = [0, -1, 42, 2 ** 40, 1.5, -0.25, 'text', '😀', null, true, false, { a: 1, b: [1, 'x'] }, [1, [2, [3]]], new Uint8Array([1, 2, 3])]

function pick (r, list) { return list[Math.floor(r() * list.length)] }

function edit (r, doc) {
  const frag = doc.getXmlFragment('content')
  const map = doc.getMap('m')
  const arr = doc.getArray('a')
  const text = doc.getText('t')
  const op = Math.floor(r() * 9)
  doc.transact(() => {
    switch (op) {
      case 0: {
        const el = new Y.XmlElement(pick(r, ['paragraph', 'heading', 'listItem']))
        el.setAttribute('level', Math.floor(r() * 3))
        const t = new Y.XmlText()
        el.insert(0, [t])
        frag.insert(Math.floor(r() * (frag.length + 1)), [el])
        t.insert(0, pick(r, words) + 'q', r() < 0.5 ? { bold: {} } : {})
        break
      }
      case 1: {
        const xt = frag.toArray().flatMap((e) => (e instanceof Y.XmlElement ? e.toArray() : []))
          .filter((x) => x instanceof Y.XmlText)
        if (xt.length === 0) break
        const t = pick(r, xt)
        const attrs = r() < 0.5 ? { italic: {} } : { link: { href: 'https://example.com/' + Math.floor(r() * 9) } }
        t.insert(Math.floor(r() * (t.length + 1)), pick(r, words), attrs)
        if (t.length > 1) t.format(0, Math.floor(r() * t.length), { bold: r() < 0.5 ? {} : null })
        if (t.length > 2 && r() < 0.4) t.delete(Math.floor(r() * (t.length - 1)), 1)
        break
      }
      case 2:
        if (frag.length > 0) frag.delete(Math.floor(r() * frag.length), 1)
        break
      case 3:
        map.set(pick(r, ['k1', 'k2', 'k3']), pick(r, values))
        break
      case 4:
        if (r() < 0.5) map.delete(pick(r, ['k1', 'k2', 'k3']))
        else map.set('sub', new Y.Map([['x', pick(r, values)]]))
        break
      case 5:
        arr.insert(Math.floor(r() * (arr.length + 1)), [pick(r, values), pick(r, values)])
        break
      case 6:
        if (arr.length > 0) {
          const at = Math.floor(r() * arr.length)
          arr.delete(at, Math.min(arr.length - at, 1 + Math.floor(r() * 3)))
        }
        break
      case 7:
        text.insert(Math.floor(r() * (text.length + 1)), pick(r, words) + '😀')
        break
      default:
        if (text.length > 1) text.delete(Math.floor(r() * (text.length - 1)), 1)
        text.insertEmbed(0, { image: 'x' })
        break
    }
  })
}

// Everything a document shows, for comparing two of them.
function view (doc) {
  return {
    content: doc.getXmlFragment('content').toString(),
    m: doc.getMap('m').toJSON(),
    a: doc.getArray('a').toJSON(),
    t: doc.getText('t').toDelta(),
    sv: Object.fromEntries(Y.decodeStateVector(Y.encodeStateVector(doc))),
  }
}

function applied (update) {
  const doc = new Y.Doc()
  Y.applyUpdate(doc, update)
  return view(doc)
}

const svMap = (sv) => Object.fromEntries(Y.decodeStateVector(sv))

// One random run: the updates the documents wrote and their final states.
function run (seed) {
  const r = rng(seed)
  const docs = [0, 1, 2, 3].map((i) => {
    const d = new Y.Doc({ gc: i % 2 === 0 })
    d.clientID = 10 + i * 1000 + Math.floor(r() * 900)
    return d
  })
  const updates = []
  const streams = docs.map(() => [])
  docs.forEach((d, i) => d.on('update', (u) => { updates.push(u); streams[i].push(u) }))
  for (let step = 0; step < 60; step++) {
    edit(r, pick(r, docs))
    if (r() < 0.3) {
      const [a, b] = [pick(r, docs), pick(r, docs)]
      if (a !== b) Y.applyUpdate(b, Y.encodeStateAsUpdate(a, Y.encodeStateVector(b)))
    }
  }
  const states = docs.map((d) => Y.encodeStateAsUpdate(d))
  return { r, docs, updates, states, streams: streams.filter((x) => x.length > 0) }
}

const seeds = Array.from({ length: 24 }, (_, i) => 7919 * (i + 1))

test('every update decodes and encodes to the same bytes; state vectors match', () => {
  for (const seed of seeds) {
    const { updates, states } = run(seed)
    const all = [...updates, ...states]
    const out = ytool([...all.map((u) => ['decode', b64(u)]), ...all.map((u) => ['sv', b64(u)])])
    all.forEach((u, i) => {
      assert.deepEqual(Buffer.from(must(out[i])), Buffer.from(u), `seed ${seed} update ${i}`)
      assert.deepEqual(svMap(must(out[all.length + i])), svMap(Y.encodeStateVectorFromUpdate(u)), `seed ${seed} sv ${i}`)
    })
  }
})

test('merge gives what the reference merge gives', () => {
  for (const seed of seeds) {
    const { r, updates, states, streams } = run(seed)
    // What a room stores: a state and the updates after it in order, or any
    // stretch of what the documents wrote. (Subsets that leave out the
    // deletion of a parent while holding its collected children disagree
    // with themselves; the reference picks one side by its sort order.)
    const subsets = [[...updates, ...states], updates, states, ...streams, [updates[0]]]
    for (let k = 0; k < 10; k++) {
      const from = Math.floor(r() * updates.length)
      const to = from + Math.floor(r() * (updates.length - from + 1))
      subsets.push(updates.slice(0, to))
      subsets.push([pick(r, states), ...updates.slice(from, to)])
    }
    const out = ytool(subsets.map((s) => ['merge', ...s.map(b64)]))
    subsets.forEach((s, i) => {
      const ours = must(out[i])
      const theirs = Y.mergeUpdates(s)
      assert.deepEqual(applied(ours), applied(theirs), `seed ${seed} subset ${i}`)
      assert.deepEqual(svMap(Y.encodeStateVectorFromUpdate(ours)), svMap(Y.encodeStateVectorFromUpdate(theirs)),
        `seed ${seed} subset ${i} state vector`)
      if (s.length === 1) assert.deepEqual(Buffer.from(ours), Buffer.from(s[0]))
    })
  }
  const [none] = ytool([['merge']])
  assert.deepEqual(applied(must(none)), applied(Y.mergeUpdates([])))
})

test('the diff against a document state vector brings it to the full state', () => {
  for (const seed of seeds) {
    const { docs, states } = run(seed)
    const full = Y.mergeUpdates(states)
    const want = applied(full)
    const out = ytool(docs.map((d) => ['diff', b64(full), b64(Y.encodeStateVector(d))]))
    docs.forEach((d, i) => {
      const diff = must(out[i])
      Y.applyUpdate(d, diff)
      assert.deepEqual(view(d), want, `seed ${seed} doc ${i}`)
      assert.ok(diff.length <= full.length)
    })
  }
})

test('delete-all plus new content leaves only the new content', () => {
  const block = JSON.stringify({ kind: 'box', children: [{ kind: 'text', text: [{ text: 'Neu', bold: true }] }] })
  for (const seed of seeds.slice(0, 8)) {
    const { states } = run(seed)
    const full = Y.mergeUpdates(states)
    const [all, fresh] = ytool([['deleteall', b64(full)], ['seed', b64(Buffer.from(block))]])
    const [merged] = ytool([['merge', b64(full), b64(must(all)), b64(must(fresh))]])
    const doc = new Y.Doc()
    Y.applyUpdate(doc, must(merged))
    assert.equal(doc.getXmlFragment('content').toString(), '<paragraph><bold>Neu</bold></paragraph>', `seed ${seed}`)
    assert.deepEqual(doc.getMap('m').toJSON(), {})
    assert.deepEqual(doc.getArray('a').toJSON(), [])
    assert.equal(doc.getText('t').toString(), '')
  }
})

test('mutated updates fail with an error and never end the helper', () => {
  const { r, states, updates } = run(4242)
  const samples = [...states, ...updates.slice(0, 40)]
  const truncated = []
  const mutated = []
  for (const u of samples) {
    for (let cut = 0; cut < u.length; cut += Math.max(1, Math.floor(u.length / 25))) truncated.push(u.slice(0, cut))
    for (let k = 0; k < 20; k++) {
      const m = Uint8Array.from(u)
      m[Math.floor(r() * m.length)] ^= 1 << Math.floor(r() * 8)
      mutated.push(m)
      // A huge number (a length, count or clock) spliced in somewhere.
      const at = Math.floor(r() * u.length)
      mutated.push(Uint8Array.from([...u.slice(0, at), 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f, ...u.slice(at)]))
    }
  }
  const out = ytool([...truncated.map((u) => ['decode', b64(u)]), ...mutated.map((u) => ['merge', b64(u), b64(states[0])]),
    ...mutated.map((u) => ['sv', b64(u)]), ...mutated.map((u) => ['diff', b64(u), b64(Y.encodeStateVector(new Y.Doc()))])])
  truncated.forEach((u, i) => assert.ok(out[i].err, `truncation to ${u.length} bytes accepted`))
  for (const a of out) assert.ok(a.ok || /offset \d+/.test(a.err), a.err)
})
