// Runs the C++ helper over a batch of commands ("<op> <base64>..."), one
// answer per command: { ok: Uint8Array } or { err: message }.
import { spawnSync } from 'node:child_process'

const tool = process.env.YTOOL

export const b64 = (bytes) => (bytes.length === 0 ? '-' : Buffer.from(bytes).toString('base64'))

export function ytool (commands) {
  if (!tool) throw new Error('YTOOL is not set')
  const input = commands.map((c) => c.join(' ')).join('\n') + '\n'
  const res = spawnSync(tool, [], { input, maxBuffer: 1 << 30 })
  if (res.status !== 0) throw new Error(`ytool ended with ${res.status} ${res.signal}: ${res.stderr}`)
  const lines = res.stdout.toString().split('\n')
  lines.pop()
  if (lines.length !== commands.length) throw new Error(`ytool answered ${lines.length} of ${commands.length}`)
  return lines.map((l) => l.startsWith('ok ')
    ? { ok: new Uint8Array(Buffer.from(l.slice(3), 'base64')) }
    : { err: l.slice(4) })
}

export function must (answer) {
  if (answer.err !== undefined) throw new Error(answer.err)
  return answer.ok
}
