// The bare engine: the pinned addon called once in a fresh Node.js process,
// the way the worker's shim calls it, without daze and without a sandbox.
//   node bare.js ENGINE_DIR ROOT OUT_PDF
'use strict';
const fs = require('fs');
const path = require('path');
const [engineDir, root, out] = process.argv.slice(2);
const addonRequire = require('module').createRequire(path.join(engineDir, 'package.json'));
const { NodeCompiler } = addonRequire('@myriaddreamin/typst-ts-node-compiler');
const compiler = NodeCompiler.create({ workspace: root, fontArgs: [{ fontPaths: [path.join(root, 'fonts')] }] });
const result = compiler.compile({ mainFilePath: path.join(root, 'layout.typ') });
if (result.hasError()) {
  console.error('error: compile failed');
  process.exit(1);
}
fs.writeFileSync(out, compiler.pdf(result.result, { creationTimestamp: 0, pdfStandard: 'a-2b' }));
