// The typesetting worker's entry: the engine's command-line front end. The
// executable calls it first thing when argument 1 is the worker marker
// (print/typst/worker.h) and ends with the status it returns.
#pragma once

// Reads the process's own argument vector (/proc/self/cmdline), drops the
// marker at position 1, runs the command and returns 0 when its output was
// written whole (or --version/--help), 1 when it failed (after an "error: "
// line and its "hint: " lines on standard error), 2 for a malformed command
// line.
extern "C" int nuv_typst_main();
