// Internal: the record of one run, shared by the runner, the API bridge and
// the file access. Used by the run's one task only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "domains/imports/importrun/importrun.h"
#include "net/httpclient/httpclient.h"
#include "sandbox/jsbox/jsbox.h"

namespace daze::importrun {

// The carried scripts: the spreadsheet library and the bootstrap.
std::string_view SheetJS();
std::string_view Bootstrap();

struct Runner {
  Runner(std::shared_ptr<const Source> src, httpclient::URL b, std::string tok, httpclient::Client client,
         int max_req, int64_t max_log);

  // The run's context (time limit and cancellation) once the program runs.
  Context ctx = Context::Background();
  // Stops the run with `cause` as its outcome; the program cannot catch it.
  std::function<void(daze::Error)> stop;
  std::shared_ptr<const Source> source;
  std::map<std::string, std::string, std::less<>> opened;
  httpclient::URL base;
  std::string token;
  httpclient::Client http;
  int max_requests;
  jsbox::Log log;
  std::vector<Call> calls;

  // Every occurrence of the token replaced by "[redacted]".
  std::string Redact(std::string text) const;
  // Throws `message`, redacted, with the extra properties.
  jsbox::Val Fail(jsbox::Interp& in, std::string message,
                  std::vector<std::pair<std::string, jsbox::Val>> extra = {}) const;

  // Installs files, api and log.
  void Install(jsbox::Interp& in);

  // The five api functions: one routine per method.
  jsbox::Val Request(jsbox::Interp& in, std::string_view method, bool with_body, std::span<const jsbox::Val> args);
  // files.list, files.text, files.bytes.
  jsbox::Val FilesList(jsbox::Interp& in);
  jsbox::Val FilesText(jsbox::Interp& in, std::span<const jsbox::Val> args);
  jsbox::Val FilesBytes(jsbox::Interp& in, std::span<const jsbox::Val> args);
  // The cached bytes of the named file, or the message to throw.
  const std::string* Open(std::string_view name, std::string* failure);
};

}  // namespace daze::importrun
