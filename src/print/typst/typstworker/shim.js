// The typesetting worker's bridge to the engine addon. The executable carries
// this text and runs it inside its own Node.js runtime with one argument, the
// engine folder: it loads the engine and returns the function that runs one
// request, which the worker's command-line front end built (JSON). That
// compiles the input; for "pdf" it writes the PDF to request.out, for "query"
// it prints the JSON of the matching values on one line. Faults go to
// standard error as one "error: " line and its "hint: " lines, and set the
// exit code to 1.
'use strict';
const fs = require('fs');
const path = require('path');

const engineDir = process.argv[1];
let request = null;
const addonName = '@myriaddreamin/typst-ts-node-compiler';
const addonVersion = '0.7.0';

function line(prefix, text) {
  fs.writeSync(2, prefix + String(text).replace(/\s*\n\s*/g, ' ') + '\n');
}

function fail(message, hints) {
  line('error: ', message);
  for (const h of hints || []) line('hint: ', h);
  process.exitCode = 1;
}

// A diagnostic's message carries its hints after ", hints: ".
function report(diagnostics, warningsOnly) {
  for (const d of diagnostics) {
    const error = d.severity === 1 || d.severity === 'error' || d.severity === 'Error';
    if (warningsOnly && error) continue;
    let message = String(d.message);
    let hints = [];
    const at = message.indexOf(', hints: ');
    if (at >= 0) {
      hints = [message.slice(at + ', hints: '.length)];
      message = message.slice(0, at);
    }
    let where = '';
    if (d.path) {
      where = path.relative(request.root, d.path) || d.path;
      if (d.range && d.range.start) where += ':' + (d.range.start.line + 1) + ':' + (d.range.start.character + 1);
      where += ': ';
    }
    if (error) {
      fail(where + message, hints);
    } else {
      line('warning: ', where + message);
      for (const h of hints) line('hint: ', h);
    }
  }
}

function diagnosticsOf(compiler, err) {
  try {
    const all = compiler.fetchDiagnostics(err);
    if (Array.isArray(all) && all.length > 0) return all;
  } catch (_) { /* fall through to the short form */ }
  try {
    if (Array.isArray(err.shortDiagnostics) && err.shortDiagnostics.length > 0) return err.shortDiagnostics;
  } catch (_) { /* not a diagnostics error */ }
  return [{ severity: 1, message: err && err.message ? err.message : String(err) }];
}

// The engine, loaded before any request: the addon's class, or the fault
// that every request reports.
function load() {
  const addonRequire = require('module').createRequire(path.join(engineDir, 'package.json'));
  let meta;
  try {
    meta = JSON.parse(fs.readFileSync(path.join(path.dirname(addonRequire.resolve(addonName)), 'package.json'), 'utf8'));
  } catch (e) {
    return { message: 'cannot load the typesetting engine from ' + engineDir + ': ' + e.message };
  }
  if (meta.version !== addonVersion) {
    return { message: 'the typesetting engine in ' + engineDir + ' is ' + addonName + ' ' + meta.version +
                      ', this worker needs ' + addonVersion, hints: ['run scripts/setup.sh'] };
  }
  return { NodeCompiler: addonRequire(addonName).NodeCompiler };
}

let engine;
try {
  engine = load();
} catch (e) {
  engine = { message: e && e.message ? e.message : String(e) };
}

function run() {
  if (!engine.NodeCompiler) return fail(engine.message, engine.hints);
  const { NodeCompiler } = engine;
  const compiler = NodeCompiler.create({ workspace: request.root, fontArgs: [{ fontPaths: request.fontPaths }] });
  const result = compiler.compile({ mainFilePath: request.input });
  if (result.hasError()) return report(diagnosticsOf(compiler, result.takeError()), false);
  const warnings = result.takeWarnings();
  if (warnings) report(diagnosticsOf(compiler, warnings), true);
  const doc = result.result;
  if (request.command === 'pdf') {
    const opts = { creationTimestamp: request.epoch };
    if (request.pdfStandard) opts.pdfStandard = request.pdfStandard;
    let bytes;
    try {
      bytes = compiler.pdf(doc, opts);
    } catch (e) {
      return report(diagnosticsOf(compiler, e), false);
    }
    fs.writeFileSync(request.out, bytes);
    return;
  }
  let values;
  try {
    values = compiler.query(doc, request.field ? { selector: request.selector, field: request.field }
                                               : { selector: request.selector });
  } catch (e) {
    return report(diagnosticsOf(compiler, e), false);
  }
  if (request.one) {
    if (!Array.isArray(values) || values.length !== 1) {
      const n = Array.isArray(values) ? values.length : 0;
      return fail('expected exactly one element, found ' + n);
    }
    values = values[0];
  }
  fs.writeSync(1, JSON.stringify(values) + '\n');
}

return function (text) {
  try {
    request = JSON.parse(text);
    run();
  } catch (e) {
    fail(e && e.message ? e.message : String(e));
  }
};
