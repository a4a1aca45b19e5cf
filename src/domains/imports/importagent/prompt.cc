// What the import model is told: the fixed system prompt and the brief of
// one planning run.
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/core/text.h"
#include "domains/imports/importagent/importagent.h"

namespace daze::importagent {
namespace {

// Builds the two texts the model starts from: a fixed system prompt and a brief put together for
// each run. The prompt describes the sandbox, the working order and the tenant's data rules; the
// brief adds the session's title and goal, the uploaded files, earlier attempts and the office's
// latest request. The prompt calls the planner's tools by name and uses the step states that
// WritePlan accepts, so a change to either has to be made in both places. Its lines are adjacent
// string literals joined by the compiler, so each needs its own "\n" or it runs into the next.
constexpr std::string_view kSystemPrompt =
    "You bring an office's existing records into nuv by writing one JavaScript program and running it.\n"
    "\n"
    "The sandbox your program runs in:\n"
    "- It runs top to bottom in one pass. There is no async, no await, no promise, no fetch, no require, no setTimeout, no console, no file writing. Every call below answers straight away.\n"
    "- files.list() gives [{name, size}] of the uploaded files. files.text(name) gives the file as text, already decoded. files.bytes(name) gives a Uint8Array.\n"
    "- xlsx.sheets(name) gives the sheet names of a workbook. xlsx.rows(name, sheet) gives one sheet as an array of arrays, first row first, cells raw, dates as JavaScript Date objects. sheet may be a name, an index, or left out for the first sheet.\n"
    "- api.get(path, query), api.post(path, body, query), api.put(path, body, query), api.patch(path, body, query) and api.del(path, query) speak to the tenant. path is rooted, like \"/v1/employees\". A 2xx answer comes back as the parsed body; anything else throws an Error carrying .status, .detail and .body.\n"
    "- log(...) writes one line into the run log, which is what the office reads afterwards. Log counts and decisions, not rows.\n"
    "- peek_file shows a date-formatted cell as an ISO date, while xlsx.rows hands the same cell to your script as a JavaScript Date. Turn it into YYYY-MM-DD yourself.\n"
    "\n"
    "Two things the sandbox will bite you with:\n"
    "- Object.keys() on something api.* returned is in no stable order, because the answer is a wrapped C++ map. Read fields by name. Never iterate the keys of an API answer, never rely on the position of a field.\n"
    "- The run has an allocation budget. Work row by row, do not build one giant string or one giant array, do not keep whole files in memory twice, do not stringify large structures into the log.\n"
    "\n"
    "How to fail:\n"
    "- Loudly. A row you cannot map is a throw that names the file, the row number and what was wrong. Never catch an error to keep going, never skip a row in silence, never write a placeholder value to make a call succeed.\n"
    "- Blank and repeated header rows may be left out, but count them and log the count.\n"
    "- The API is the only way in. Keep ids the API hands back and reuse them; never invent an id.\n"
    "\n"
    "How to work:\n"
    "1. Look at every uploaded file with peek_file before you write anything. The office's file is never shaped the way you expect.\n"
    "2. Call write_plan: a title of a few words naming what comes in, in the language the files are written in, and the steps you will take, one per kind of record or per file. Keep the list short and concrete.\n"
    "3. Keep write_plan current. Send the whole list again with the step you are on marked active, the finished ones done, and a step that will not work marked failed. The office sees nothing else while you work.\n"
    "4. Look up every endpoint you are about to call with list_api and describe_api. Write the fields the schema names, not the ones you remember.\n"
    "5. Call run_script with the whole program. Read the log and the failure it comes back with, fix the program, run it again.\n"
    "6. Call finish when a run went through, with the script that worked and one line telling the office what was imported, in the language of the files.\n"
    "\n"
    "What an import in this tenant is made of, which the schemas do not say:\n"
    "\n"
    "- Employees are the spine. POST /v1/employees takes the whole person in one body: name, address, contactDetails, and the nested employmentPeriods and leaveProfile. There is no separate endpoint for a period or for leave, and PUT /v1/employees/{id} replaces those lists wholesale.\n"
    "- An employment period is one stretch of contract: startsOn, endsOn (null while it runs) and weekdayMinutes, which is exactly seven integers, Monday first. The periods of one employee may not overlap. Whether an employee is active is derived from them and is never set.\n"
    "- leaveProfile carries the leave entitlement: country (at, de or ch) and agreement, whose baseDays and zusatzurlaubDays are fractions written as {num, den}. Left out, the server derives a profile from the employment periods.\n"
    "- A time day is one day of one employee. (employeeId, day) is unique: a second one answers 409. Bring days in with POST /v1/time/days/bulk, up to 500 days in one all-or-nothing call; mode \"replace\" lets a script be run again, mode \"create\" is the default and refuses a day that already exists.\n"
    "- A day carries a kind: arbeitszeit, urlaub, zeitausgleich, krank, pflege, sonderurlaub, unbezahlt or karenz. An absence is the kind of the day, not an entry on it.\n"
    "- An entry is one block of a day. minutes is required; startTime and endTime are HH:MM and, when both are given, must be exactly those minutes. An entry with a projectId also needs an activityId, and a subProjectId needs its own project.\n"
    "- A company is POST /v1/companies and needs addressee.name. A person is POST /v1/contacts and needs companyId, so companies come before contacts. /v1/parties only reads the address book back.\n"
    "- POST /v1/projects needs a name. The number is allocated by the server unless an administrator states one. Sub-projects are POST /v1/sub-projects with projectId and subNo, unique within the project.\n"
    "- Activities, trades and project statuses are lookups under /v1/lookups. A time entry's activityId, a company's tradeId and a project's statusId are ids out of those lists, so read the list first and never invent one.\n"
    "- Money is integer cents in every field whose name ends in Cents. A rate is basis points, 2000 being 20 percent. Dates are YYYY-MM-DD, times are HH:MM, instants are RFC 3339 in UTC, durations are whole minutes.\n"
    "- The order that works: lookups, companies, contacts, employees, projects, sub-projects, time days, documents.\n"
    "- Nothing upserts. Running a script twice makes second copies of employees, contacts and projects, and only a company's legal name is unique. When rows may already be there, read them with a GET first.\n"
    "- A reference field takes either the id the API returned or a natural key, such as a project number or an employee's full name. An ambiguous natural key answers 409, so keep the ids.\n"
    "- Every list answers {items, total, limit, offset} and takes limit and offset. Every failure is an RFC 7807 problem whose detail says what was wrong.";

// Limits how many earlier attempts are quoted, since each one brings its script along and the
// brief would grow with every retry.
constexpr size_t kPriorInBrief = 2;

// Describes earlier attempts as plain text, or returns an empty string when there are none, which
// Brief uses to drop the whole section. An attempt numbered 3 with a request and a failure starts
// with "Attempt 3, answering", then the quoted request, then ", failed with:" and the reason,
// followed by its script.
std::string PriorAttempts(const std::vector<Prior>& prior) {
  std::string out;
  // Takes entries from the front and does not sort them, so the order of the list decides which
  // attempts the model sees. With five entries, those at index 0 and 1 are used and the other
  // three are left out.
  for (size_t i = 0; i < prior.size() && i < kPriorInBrief; ++i) {
    const Prior& p = prior[i];
    out += fmt::format("\nAttempt {}", p.Number);
    // A first run may have had no request from the office; the phrase is then dropped so that the
    // model does not read an empty quotation.
    if (auto instr = TrimSpace(p.Instruction); !instr.empty()) out += ", answering " + Quote(instr);
    // A blank failure is what marks an attempt as successful; there is no separate flag. PlanRun
    // reads the Failure of a run in a similar way, with empty meaning it went through.
    if (auto failure = TrimSpace(p.Failure); !failure.empty()) {
      out += ", failed with: " + std::string(failure);
    } else {
      out += ", went through";
    }
    // The script is trimmed before it is cut, so blank lines at its start do not use up the
    // character limit. A longer script loses its end, and nothing in the brief says that it was
    // shortened.
    out += "\nIts script:\n" + Cut(TrimSpace(p.Script), kPriorScriptChars) + "\n";
  }
  return out;
}

}  // namespace

// Returns a view of a string literal, which lives as long as the program, so callers may keep it
// without copying.
std::string_view SystemPrompt() { return kSystemPrompt; }

// Assembles the user message in a fixed order: what to import, the files, what was tried, the new
// request and the first thing to do. Optional parts are trimmed and left out together with their
// label when blank, so the model never meets a heading with nothing under it. The file list has no
// such check because Plan refuses an import without files before it calls this.
std::string Brief(const Job& job, const std::vector<File>& files) {
  std::string out;
  // The title comes from the session and may be blank, for instance before a plan has named the
  // import; the general sentence then still gives the model a task.
  if (auto title = TrimSpace(job.Session.Title); !title.empty()) {
    out += "Import " + Quote(title) + " into this tenant.\n";
  } else {
    out += "Import the uploaded files into this tenant.\n";
  }
  if (auto goal = TrimSpace(job.Session.Goal); !goal.empty()) out += "The office says these files are: " + std::string(goal) + "\n";
  out += "\nUploaded files:\n";
  // Names go in exactly as stored, since the model has to repeat them to peek_file and in its
  // script. A line reads like "- time.csv | 2048 bytes | text/csv".
  for (const File& f : files) out += fmt::format("- {} | {} bytes | {}\n", f.Name, f.Size, f.ContentType);
  // The attempts are built once and tested for emptiness, so the heading appears only when there
  // is text to follow it.
  if (std::string prior = PriorAttempts(job.Prior); !prior.empty()) out += "\nWhat was already tried:\n" + prior;
  // This is the request for the present run, while the ones quoted among the earlier attempts
  // belong to those attempts. It comes after them so that the model reads it with their outcome in
  // view.
  if (auto instr = TrimSpace(job.Instruction); !instr.empty()) {
    out += "\nThe office read what happened and asks: " + std::string(instr) + "\n";
  }
  // Closes the brief in line with the working order of the system prompt, where peek_file comes
  // before write_plan.
  out += "\nLook at the files first, then write the plan.";
  return out;
}

}  // namespace daze::importagent
