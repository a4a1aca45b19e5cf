// The seed of a block room, read back with the reference library the way
// the editor reads it: the XML fragment "content".
import { test } from 'node:test'
import assert from 'node:assert/strict'
import * as Y from 'yjs'
import { ytool, b64, must } from './ytool.mjs'

function seed (block) {
  const json = typeof block === 'string' ? block : JSON.stringify(block)
  return ytool([['seed', b64(Buffer.from(json))]])[0]
}

function content (block) {
  const doc = new Y.Doc()
  Y.applyUpdate(doc, must(seed(block)))
  return doc.getXmlFragment('content')
}

// A node as nested plain data: elements with attributes and children, texts as deltas.
function tree (node) {
  if (node instanceof Y.XmlText) return { delta: node.toDelta() }
  return { name: node.nodeName, attrs: node.getAttributes(), children: node.toArray().map(tree) }
}

const box = (...children) => ({ kind: 'box', children })
const text = (runs, style) => ({ kind: 'text', text: runs, ...(style ? { style } : {}) })
const para = (delta) => ({ name: 'paragraph', attrs: {}, children: [{ delta }] })

test('blocks map to the editor nodes', () => {
  const cases = [
    ['default body', box(text([])), [para([])]],
    ['title', box(text([{ text: 'T' }], 'title')), [{ name: 'heading', attrs: { level: 1 }, children: [{ delta: [{ insert: 'T' }] }] }]],
    ['subject', text([{ text: 'S' }], 'subject'), [{ name: 'heading', attrs: { level: 2 }, children: [{ delta: [{ insert: 'S' }] }] }]],
    ['muted', text([{ text: 'M' }], 'muted'), [para([{ insert: 'M' }])]],
    ['formatted runs', text([{ text: 'a' }, { text: 'b', bold: true, italic: true, href: 'https://x.test/?q="1"' }, { text: '' }, { text: 'c', italic: true }]),
      [para([{ insert: 'a' }, { insert: 'b', attributes: { bold: {}, italic: {}, link: { href: 'https://x.test/?q="1"' } } },
        { insert: 'c', attributes: { italic: {} } }])]],
    ['lists drop a leading bold run',
      box({ kind: 'box', name: 'nuv:bullet-list', children: [text([{ text: '• ', bold: true }, { text: 'eins' }]), text([{ text: 'zwei' }])] },
        { kind: 'box', name: 'nuv:ordered-list', children: [text([{ text: '1. ', bold: true }, { text: 'drei', bold: true }])] }),
      [{ name: 'bulletList', attrs: {}, children: [{ name: 'listItem', attrs: {}, children: [para([{ insert: 'eins' }])] }, { name: 'listItem', attrs: {}, children: [para([{ insert: 'zwei' }])] }] },
        { name: 'orderedList', attrs: {}, children: [{ name: 'listItem', attrs: {}, children: [para([{ insert: 'drei', attributes: { bold: {} } }])] }] }]],
    ['nested boxes flatten, rows vanish',
      box(box(text([{ text: 'x' }])), { kind: 'row', children: [text([{ text: 'lost' }])] }, { kind: 'divider' }, text([{ text: '😀y' }])),
      [para([{ insert: 'x' }]), { name: 'horizontalRule', attrs: {}, children: [] }, para([{ insert: '😀y' }])]],
    ['image', { kind: 'image', image: { source: 'assets/abc.png', width: 40 } }, [para([{ insert: '[image] assets/abc.png' }])]],
    ['image without data', { kind: 'image' }, [para([{ insert: '[image] ' }])]],
    ['table', { kind: 'table', table: { columns: [{ header: 'H' }], rows: [{ cells: [[{ text: 'a1' }], [{ text: 'b1', bold: true }]] }, { cells: [[]] }] } },
      [{ name: 'table', attrs: {}, children: [
        { name: 'tableRow', attrs: {}, children: [{ name: 'tableCell', attrs: {}, children: [para([{ insert: 'a1' }])] }, { name: 'tableCell', attrs: {}, children: [para([{ insert: 'b1', attributes: { bold: {} } }])] }] },
        { name: 'tableRow', attrs: {}, children: [{ name: 'tableCell', attrs: {}, children: [para([])] }] }] }]],
    ['table without data', { kind: 'table' }, [{ name: 'table', attrs: {}, children: [] }]],
    ['unknown kind', { kind: 'chart', children: [text([{ text: 'x' }])] }, []],
  ]
  for (const [name, block, want] of cases) {
    assert.deepEqual(content(block).toArray().map(tree), want, name)
  }
})

test('the same JSON gives the same bytes; undecodable JSON fails', () => {
  const block = box(text([{ text: 'Titel' }], 'title'), text([{ text: 'x', bold: true }]))
  const [a, b] = ytool([['seed', b64(Buffer.from(JSON.stringify(block)))], ['seed', b64(Buffer.from(JSON.stringify(block)))]])
  assert.deepEqual(Buffer.from(must(a)), Buffer.from(must(b)))
  // Only client 1 writes, from clock 0.
  const sv = Y.decodeStateVector(Y.encodeStateVectorFromUpdate(must(a)))
  assert.deepEqual([...sv.keys()], [1])
  for (const bad of ['{', '[1]', '{"kind": 3}']) {
    const r = seed(bad)
    assert.match(r.err ?? '', /^seed: decode block: /, bad)
  }
})
