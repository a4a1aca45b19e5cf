// The model calls of the number-range assistant: the clarifying question
// and the rule with its tests, each one call with an output schema.
#include <fmt/format.h>

#include "base/core/text.h"
#include "base/json/writer.h"
#include "domains/numbering/numberrangeai/numberrangeai.h"

namespace daze::numberrangeai {

// Builds German prompts, calls the model with a JSON schema and reads the answer defensively,
// because a schema does not guarantee usable fields. Clarify ends in either a question or a draft;
// RuleRequest turns a draft into the text of a request, and WriteRule sends a conversation and
// reads script and tests from the answer. Both calls pass through Answer, which lets only a JSON
// object on. ErrUnusable is wrapped into the errors for refused or malformed answers, so a caller
// can tell them from a failed call.
const Error ErrUnusable = Error::New("the model gave no usable answer");

namespace {

// Part of the system prompt of both calls, so a change here affects the questions as well as the
// rules. In the example, the first number of 2025 is "2025-0001" with rank 2025 * 1000000 + 1 =
// 2025000001. The ranks of 2025 stay below those of 2026 as long as the year has fewer than a
// million numbers.
constexpr std::string_view kRules =
    "Eine Nummernregel ist JavaScript (der Rumpf einer Funktion). Sie sieht die Variablen kind, scope, context "
    "(Felder des Dokuments, etwa context.category_code), issue_date (Text JJJJ-MM-TT), year, month, day, now und "
    "state (ein Objekt, das für die nächste Nummer gespeichert wird) und die Hilfen pad(wert, breite) (mit Nullen "
    "auffüllen) und bump(schlüssel) (zählt state für den Schlüssel hoch und gibt den neuen Wert). Sie gibt die "
    "Nummer als Text oder Zahl zurück, oder {name: ..., rank: ...}, wobei rank eine ganze Zahl zum Sortieren "
    "ist; Protokollpunkte (protocol_item) brauchen immer {name, rank}. Beispiel:\n"
    "var seq = bump(year);\nreturn {name: year + \"-\" + pad(seq, 4), rank: year * 1000000 + seq};";

// Only WriteRule sends this. The second call in the example passes a.state on, which is how a test
// shows that counting continues from 0001 to 0002.
constexpr std::string_view kTests =
    "Ein Test ist JavaScript, das die Regel mit generate({issue_date: \"2025-03-01\", state: {...}, context: "
    "{...}}) aufruft (jede Angabe ist freiwillig) und {name, rank, state} zurückbekommt; Erwartungen prüft er mit "
    "assert(bedingung, \"Meldung\"). Beispiel:\n"
    "var a = generate({issue_date: \"2025-01-10\"});\nassert(a.name === \"2025-0001\", a.name);\n"
    "var b = generate({issue_date: \"2025-02-01\", state: a.state});\nassert(b.name === \"2025-0002\", b.name);";

// A kind not listed here is put into the prompt in quotes as it stands, so a new kind works
// without a change, only with a less helpful name.
std::string KindName(std::string_view kind) {
  if (kind == "invoice") return "Rechnungen (invoice)";
  if (kind == "project") return "Projekte (project)";
  if (kind == "protocol_item") return "Protokollpunkte (protocol_item)";
  return fmt::format("\"{}\"", kind);
}

// The type is a JSON value and not a string because a schema may also give a list of types, as the
// nullable question does.
json::Value Prop(json::Value type, std::string_view description) {
  return json::Object{{"type", std::move(type)}, {"description", description}};
}

// Only the question is required, since the other two fields matter only when it is null. Clarify
// must therefore cope with their absence.
json::Value ClarifySchema() {
  return json::Object{
      {"type", "object"},
      {"properties",
       json::Object{
           {"question", Prop(json::Array{"string", "null"},
                             "Die nächste Rückfrage an die Person, oder null, wenn alles klar ist.")},
           {"description", Prop("string", "Ohne Rückfrage: die vollständige Beschreibung der gewünschten "
                                          "Nummerierung, mit allem, was die Person gesagt hat.")},
           {"state", Prop("object", "Ohne Rückfrage: der Zustand, mit dem der Zähler beginnt ({} wenn keiner).")},
       }},
      {"required", json::Array{"question"}},
  };
}

json::Value RuleSchema() {
  json::Value test = json::Object{
      {"type", "object"},
      {"properties", json::Object{{"name", Prop("string", "Kurzer Name des Tests.")},
                                  {"code", Prop("string", "JavaScript des Tests.")}}},
      {"required", json::Array{"name", "code"}},
  };
  return json::Object{
      {"type", "object"},
      {"properties", json::Object{{"script", Prop("string", "Die Nummernregel (JavaScript).")},
                                  {"tests", json::Object{{"type", "array"}, {"items", test}}}}},
      {"required", json::Array{"script", "tests"}},
  };
}

// Every role other than "assistant" is shown as the person. Each message starts with its own line
// break, so callers put their heading directly in front.
std::string Transcript(const std::vector<ChatMessage>& conversation) {
  std::string out;
  for (const ChatMessage& m : conversation) {
    out += fmt::format("\n{}: {}", m.Role == "assistant" ? "Assistent" : "Person", m.Content);
  }
  return out;
}

// The answer of a finished call as JSON.
Result<json::Value> Answer(const Result<llm::Response>& res) {
  // An error of the call itself is passed on unchanged and is not marked as ErrUnusable.
  if (!res) return res.error();
  // These two endings are caught before parsing so that the message names the reason. Any other
  // ending is judged by whether its text is a JSON object.
  if (res->Finish == llm::Finish::kRefused || res->Finish == llm::Finish::kBlocked) {
    return Error::Wrapping(fmt::format("{} (finish {})", ErrUnusable.message(), Quote(llm::FinishName(res->Finish))),
                           {ErrUnusable});
  }
  auto v = res->JSON();
  if (!v || !v->is_object()) {
    return Error::Wrapping(ErrUnusable.message() + ": the answer is no JSON object", {ErrUnusable});
  }
  return v;
}

// At most `max` characters of the text.
std::string CutRunes(std::string s, size_t max) {
  // Counts bytes while n counts characters, so a cut never splits a character. With "Büro" and a
  // max of 2, B takes one byte and ü two, so the cut is at byte 3 and leaves "Bü".
  size_t at = 0;
  for (size_t n = 0; at < s.size() && n < max; ++n) {
    uint32_t r = 0;
    at += DecodeRune(s, at, &r);
  }
  s.resize(std::min(at, s.size()));
  return s;
}

}  // namespace

Result<ClarifyResult> LLMClient::Clarify(const Context& ctx, const ClarifyInput& in) const {
  std::string prompt = fmt::format(
      "Die Person möchte eine Nummerierung für {} einrichten. Ihre Beschreibung:\n{}\n",
      KindName(in.Kind), in.Description);
  // The model is sent a single user message, so earlier questions and answers have to be written
  // into its text.
  if (!in.Conversation.empty()) prompt += "\nBisheriges Gespräch:" + Transcript(in.Conversation) + "\n";
  prompt += fmt::format(
      "\nBisher gestellte Rückfragen: {}. Frage nur nach, was für die Regel wirklich fehlt (eine Frage auf einmal, "
      "höchstens drei insgesamt); sonst antworte mit question null und der vollständigen Beschreibung.",
      in.Turn);
  auto res = Model.Call(ctx, {.System = std::string("Du hilfst, eine Nummernregel für ein Büroprogramm von Bau- "
                                                    "und Handwerksbetrieben zu beschreiben. ") +
                                        std::string(kRules),
                              .Messages = {llm::Message::User(std::move(prompt))},
                              .Output = llm::OutputSchema{.Name = "clarify", .Schema = ClarifySchema()}});
  auto v = Answer(res);
  if (!v) return v.error();
  ClarifyResult out;
  // Null, a missing field and a blank text all count as no question, and the code goes on to the
  // draft. A real question returns at once, without a draft, even if the answer also has a
  // description.
  if (const std::string* q = v->Get("question").as_string(); q && !TrimSpace(*q).empty()) {
    out.Question = std::string(TrimSpace(*q));
    return out;
  }
  std::string description(TrimSpace(v->Get("description").string_or("")));
  // Without a description from the model, the person's own words are used, so the draft does not
  // lose the request.
  if (description.empty()) description = in.Description;
  const json::Value& state = v->Get("state");
  // The description is cut to kMaxDescription characters, and a state that is no object becomes
  // {}. The conversation goes along so that RuleRequest can show it to the model again.
  out.Draft = numberrangeai::Draft{.Description = CutRunes(std::move(description), kMaxDescription),
                                   .Kind = in.Kind,
                                   .State = state.is_object() ? state : json::Value::EmptyObject(),
                                   .Conversation = in.Conversation};
  return out;
}

// Names the kind from the argument, not from draft.Kind, so the caller decides which one counts. A
// state that is no object, or cannot be encoded, is written as {}.
std::string RuleRequest(const Draft& draft, const std::string& kind) {
  std::string state = json::Encode(draft.State.is_object() ? draft.State : json::Value::EmptyObject()).value_or("{}");
  std::string out = fmt::format(
      "Schreibe die Nummernregel für {} und Tests, die sie prüfen.\n\nGewünscht:\n{}\n\nStartzustand des "
      "Zählers: {}\n",
      KindName(kind), draft.Description, state);
  if (draft.Conversation && !draft.Conversation->empty()) {
    out += "\nGespräch mit der Person:" + Transcript(*draft.Conversation) + "\n";
  }
  return out;
}

// The conversation is both input and output: the model's message is appended to it, so the caller
// can add a further message and call again with the whole exchange.
Result<Rule> LLMClient::WriteRule(const Context& ctx, std::vector<llm::Message>& conversation) const {
  auto res = Model.Call(ctx, {.System = std::string("Du schreibst Nummernregeln für ein Büroprogramm. ") +
                                        std::string(kRules) + "\n\n" + std::string(kTests),
                              .Messages = conversation,
                              .Output = llm::OutputSchema{.Name = "rule", .Schema = RuleSchema()}});
  auto v = Answer(res);
  if (!v) return v.error();
  // Appended only after the answer was accepted, so a failed call leaves the conversation as it
  // was.
  conversation.push_back(res->Message);
  // A missing script becomes an empty text and missing tests an empty list, without an error, so a
  // caller has to look at the content before using the rule.
  Rule rule{.Script = std::string(v->Get("script").string_or(""))};
  if (const json::Array* tests = v->Get("tests").as_array()) {
    for (const json::Value& t : *tests) {
      rule.Tests.push_back({std::string(t.Get("name").string_or("")), std::string(t.Get("code").string_or(""))});
    }
  }
  return rule;
}

}  // namespace daze::numberrangeai
