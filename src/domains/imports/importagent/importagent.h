// The import planner: a language model writes the import program of one
// import session. It looks at the uploaded files (a peek, never the whole
// file), reads the tenant API contract, keeps a list of plan steps for the
// office and tries its program at most four times against a throwaway copy
// of the tenant, then ends with the program that went through and one line
// for the office.
//
//   importagent::Planner planner(model, files);
//   auto [outcome, err] = planner.Plan(ctx, job);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"
#include "domains/imports/importrun/importrun.h"
#include "services/llm/llm.h"

namespace daze::importagent {

// Limits of what the model is shown.
inline constexpr int kMaxAttempts = 4;
inline constexpr int kMaxTurns = 60;
inline constexpr int kMaxSteps = 20;
inline constexpr size_t kPriorScriptChars = 6000;
inline constexpr size_t kSummaryChars = 240;

struct Session {
  std::string ID;
  std::string Title;
  std::string Goal;
};

// An earlier run of the import.
struct Prior {
  int64_t Number = 0;
  std::string Instruction;
  std::string Script;
  std::string Failure;  // empty: it went through
};

// One run of a program against the throwaway copy.
struct Attempt {
  int64_t Number = 0;
  std::vector<std::string> Log;
  std::vector<importrun::Call> Calls;
  std::string Failure;  // empty: it went through
};

struct File {
  std::string Name;
  int64_t Size = 0;
  std::string ContentType;
};

// One step of the plan the office watches.
struct Step {
  std::string Text;
  std::string State;  // pending, active, done, failed
  friend bool operator==(const Step&, const Step&) = default;
};

// Starts one run of a program (opening a numbered run of the import).
class Runs {
 public:
  virtual ~Runs() = default;
  virtual Result<Attempt> Run(const Context& ctx, std::string_view program, std::string_view instruction) = 0;
};

// Stores the plan steps for the office.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual Error Plan(const Context& ctx, std::string_view title, const std::vector<Step>& steps) = 0;
};

// The uploaded files of import sessions.
class Files {
 public:
  virtual ~Files() = default;
  virtual Result<std::vector<File>> List(const Context& ctx, std::string_view session_id) const = 0;
  virtual Result<std::string> Open(const Context& ctx, std::string_view session_id,
                                   std::string_view name) const = 0;
};

// The language model; met by llm::Client.
class Model {
 public:
  virtual ~Model() = default;
  virtual Result<llm::Response> Generate(const Context& ctx, const llm::GenerateOptions& opts) const = 0;
};

// A Model over a client of the model layer.
std::shared_ptr<const Model> ClientModel(llm::Client client);

struct Job {
  importagent::Session Session;
  std::string Instruction;
  std::vector<importagent::Prior> Prior;  // newest first
  std::shared_ptr<importagent::Runs> Runs;
  std::shared_ptr<importagent::Progress> Progress;  // may be absent
};

struct Outcome {
  bool Succeeded = false;
  int Attempts = 0;
  std::string Script;
  std::string Summary;
};

class Planner {
 public:
  // Without a model every Plan fails.
  Planner(std::shared_ptr<const Model> model, std::shared_ptr<const Files> files)
      : model_(std::move(model)), files_(std::move(files)) {}

  // The outcome gathered so far comes beside an error of the model layer.
  std::pair<Outcome, Error> Plan(const Context& ctx, const Job& job) const;

 private:
  std::shared_ptr<const Model> model_;
  std::shared_ptr<const Files> files_;
};

// The system prompt.
std::string_view SystemPrompt();
// The first user message of a planning run.
std::string Brief(const Job& job, const std::vector<File>& files);

// Trimmed; only what comes before the first line break; at most 240 code
// points and "..." when cut.
std::string OneLine(std::string_view text);
// The first n code points of text and "..." when it is longer.
std::string Cut(std::string_view text, size_t n);

// --- File peeking -------------------------------------------------------

// The workbook holds no sheet of the wanted name.
extern const Error ErrNoSuchSheet;  // "no sheet of that name"

inline constexpr int kDefaultPeekRows = 12;
inline constexpr int kMaxPeekRows = 40;
inline constexpr int kMaxPeekColumns = 40;

struct Peek {
  std::string Name;
  std::string Kind;  // "workbook" or "text"
  std::vector<std::string> Sheets;
  std::string Sheet;
  std::vector<std::vector<std::string>> Rows;
  std::vector<std::string> Lines;
  std::string Note;

  json::Value JSON() const;
};

// The start of a file: a workbook's sheet names and first rows, else the
// first lines of the text. Only workbooks fail.
Result<Peek> PeekFile(std::string_view name, std::string_view bytes, std::string_view sheet, int64_t rows);

// --- API reference -------------------------------------------------------

struct APIOperation {
  std::string Method;
  std::string Path;
  std::string ID;
  std::string Summary;
};

inline constexpr size_t kMaxListedOperations = 60;

struct Contract;

// An API contract read for the model.
class APIReference {
 public:
  static APIReference FromDocument(json::Value doc);
  // The contract carried inside the executable, read once for the process
  // from the document registered with RegisterContract (a failed load is
  // kept; before a registration, an error).
  static const Result<APIReference>& Embedded();

  // Operations whose path, id, summary or tags hold the search; without
  // one, the POST and PUT operations; sorted by path and method, at most 60
  // (the flag tells whether more matched).
  std::pair<std::vector<APIOperation>, bool> List(std::string_view search) const;
  // One operation with its parameters, request body and success answer.
  Result<json::Value> Describe(std::string_view method, std::string_view path) const;

 private:
  std::shared_ptr<const Contract> c_;
};

// The contract document the executable carries, parsed: registered once
// per process before serving (assembly::RegisterTables; a test binary
// without assembly once in its environment). A second registration, or
// none, is refused and changes nothing.
using ContractDocument = Result<json::Value> (*)();
Error RegisterContract(ContractDocument document);

// List and Describe of the embedded contract.
Result<std::pair<std::vector<APIOperation>, bool>> ListOperations(std::string_view search);
Result<json::Value> DescribeOperation(std::string_view method, std::string_view path);

}  // namespace daze::importagent
