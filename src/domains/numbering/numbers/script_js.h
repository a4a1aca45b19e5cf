// What numbering runs and their tests share inside the interpreter:
// numbers as text, descriptions of values, the helpers, the conversion of a
// script's objects to JSON and the mapping of sandbox failures.
#pragma once

#include <string>
#include <string_view>

#include "base/core/error.h"
#include "domains/numbering/numbers/script_error.h"
#include "sandbox/jsbox/jsbox.h"

namespace daze::numbers {

// A number as names, ranks, keys and states write it: whole numbers as
// decimal digits, other finite numbers as the shortest decimal without an
// exponent, "NaN", "+Inf" and "-Inf" for the rest.
std::string NumberText(double d);

// An object of class Object (not an array, function or other class).
bool IsPlainObject(const jsbox::Val& v);

// "undefined", "null", "a bool", "a function", "an array", "an " + class
// for other objects, "a symbol", "a bigint".
std::string Describe(const jsbox::Val& v);

// Returned where reading a value raised an exception in the script: the
// caller returns at once and lets the exception end the run.
extern const Error ErrScriptThrew;

// A plain object as JSON with sorted keys, under the limits of a saved
// state (depth 16, 4,096 entries, no object inside itself, only savable
// values, at most `max_bytes` of output). Failures are ScriptErrors of kind
// "state", ErrScriptThrew, or the run's context error when it ended.
Result<std::string> ObjectJSON(jsbox::Interp& in, const jsbox::Val& obj, size_t max_bytes = kMaxStateBytes);

// Deletes Date and Math.random.
void RemoveNondeterminism(jsbox::Interp& in);
// Installs pad and bump.
void InstallNumberHelpers(jsbox::Interp& in);

// A failure of Compile or Run as a ScriptError (positions less
// `line_offset`); a ScriptError passes unchanged.
Error InterpretScriptError(const Error& err, int line_offset);

}  // namespace daze::numbers
