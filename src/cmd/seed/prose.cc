// Lorem-ipsum runs, fragments and paragraphs, the rich-text runs and blocks built
// of them, and the writes of item bodies and a document's content blocks.
#include "cmd/seed/prose.h"

#include <fmt/format.h>

#include "base/core/text.h"
#include "cmd/seed/client.h"
#include "cmd/seed/api_records.h"

namespace daze::seed {
namespace {

// Draws filler words from the random source and nests them bottom up: words make fragments,
// sentences and paragraphs, and these become text blocks, lists and item bodies as JSON. Draws
// happen in statement order, so moving, adding or skipping one changes what follows for the same
// seed. The two writers at the end draw nothing; they send finished blocks and pass back the first
// error.
constexpr std::string_view kLoremWords[112] = {
    "lorem",      "ipsum",       "dolor",      "sit",        "amet",      "consectetur", "adipiscing", "elit",
    "sed",        "do",          "eiusmod",    "tempor",     "incididunt", "labore",     "dolore",     "magna",
    "aliqua",     "enim",        "minim",      "veniam",     "quis",      "nostrud",     "exercitation", "ullamco",
    "laboris",    "nisi",        "aliquip",    "commodo",    "consequat", "duis",        "aute",       "irure",
    "reprehenderit", "voluptate", "velit",     "esse",       "cillum",    "fugiat",      "nulla",      "pariatur",
    "excepteur",  "sint",        "occaecat",   "cupidatat",  "non",       "proident",    "sunt",       "culpa",
    "qui",        "officia",     "deserunt",   "mollit",     "anim",      "est",         "laborum",    "perspiciatis",
    "unde",       "omnis",       "iste",       "natus",      "error",     "voluptatem",  "accusantium", "doloremque",
    "laudantium", "totam",       "rem",        "aperiam",    "eaque",     "ipsa",        "quae",       "illo",
    "inventore",  "veritatis",   "quasi",      "architecto", "beatae",    "vitae",       "dicta",      "explicabo",
    "nemo",       "ipsam",       "quia",       "voluptas",   "aspernatur", "aut",        "odit",       "fugit",
    "consequuntur", "magni",     "dolores",    "eos",        "ratione",   "sequi",       "nesciunt",   "neque",
    "porro",      "quisquam",    "dolorem",    "adipisci",   "numquam",   "eius",        "modi",       "tempora",
    "incidunt",   "magnam",      "quaerat",    "minima",     "nostrum",   "exercitationem", "ullam",   "corporis",
};

}  // namespace

// Makes one draw per word; n of zero or less gives an empty string and draws nothing.
std::string LoremRun(Rng& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kLoremWords[rng.Below(112)];
  }
  // Subtracting 32 turns an ASCII lowercase letter into its capital, so each entry of the word
  // table has to start with one.
  if (!out.empty()) out[0] = static_cast<char>(out[0] - 32);
  return out;
}

std::string LoremFragment(Rng& rng, int min, int max) {
  // Both ends are included: 4 and 22 draw from 19 values, 0 to 18, giving 4 to 22 words. max must
  // not be below min.
  const int w = min + static_cast<int>(rng.Below(static_cast<uint64_t>(max - min + 1)));
  return LoremRun(rng, w);
}

std::string LoremParagraph(Rng& rng, int min, int max) {
  const int target = min + static_cast<int>(rng.Below(static_cast<uint64_t>(max - min + 1)));
  std::string out;
  // The target is tested only between sentences, so the text may overshoot it by up to 18 words:
  // with target 30, sentences of 12 and 19 words stop at 31.
  for (int s = 0; s < target;) {
    const int c = static_cast<int>(rng.Below(13));
    if (!out.empty()) out += ' ';
    out += LoremRun(rng, 7 + c) + ".";
    s += 7 + c;
  }
  return out;
}

json::Value Run(std::string text, bool bold) {
  json::Object o{{"text", std::move(text)}};
  if (bold) o.emplace_back("bold", true);
  return o;
}

json::Value TextBlock(std::vector<json::Value> runs) {
  return json::Object{{"kind", "text"}, {"text", json::Array(std::make_move_iterator(runs.begin()),
                                                             std::make_move_iterator(runs.end()))}};
}

json::Value ListBlock(bool ordered, const std::vector<std::string>& entries) {
  json::Array children;
  for (size_t i = 0; i < entries.size(); ++i) {
    // The marker is part of the text, as a bold run of its own; numbers start at 1.
    children.push_back(TextBlock({Run(ordered ? fmt::format("{}. ", i + 1) : std::string("• "), true), Run(entries[i])}));
  }
  return json::Object{{"kind", "box"},
                      {"name", ordered ? "nuv:ordered-list" : "nuv:bullet-list"},
                      {"gap", 1},
                      {"children", std::move(children)}};
}

std::vector<json::Value> LoremProseBody(Rng& rng) {
  const uint64_t p = 1 + rng.Below(3);
  std::vector<json::Value> blocks;
  for (uint64_t i = 0; i < p; ++i) {
    // Only the first block can get a bold lead, and the chance is drawn for that block alone,
    // since the index test comes first.
    if (i == 0 && rng.Below(100) < 15) {
      std::string lead = LoremFragment(rng, 1, 3) + ": ";
      std::string para = LoremParagraph(rng, 30, 80);
      blocks.push_back(TextBlock({Run(std::move(lead), true), Run(std::move(para))}));
      continue;
    }
    blocks.push_back(TextBlock({Run(LoremParagraph(rng, 30, 80))}));
  }
  return blocks;
}

// Up to three parts: an opening sentence in 55 of 100 cases, a list of 3 to 9 entries, and a
// closing paragraph in 20 of 100.
std::vector<json::Value> LoremListBody(Rng& rng) {
  std::vector<json::Value> blocks;
  if (rng.Below(100) < 55) blocks.push_back(TextBlock({Run(LoremFragment(rng, 10, 25) + ".")}));
  const uint64_t e = 3 + rng.Below(7);
  std::vector<std::string> entries;
  for (uint64_t i = 0; i < e; ++i) entries.push_back(LoremFragment(rng, 4, 22));
  const bool ordered = rng.Below(100) < 20;
  blocks.push_back(ListBlock(ordered, entries));
  if (rng.Below(100) < 20) blocks.push_back(TextBlock({Run(LoremParagraph(rng, 30, 60))}));
  return blocks;
}

std::optional<json::Value> ProtocolItemBody(Rng& rng) {
  // One draw picks the shape: 0 to 11 gives no body, 12 to 29 a single sentence, 30 to 63 prose
  // and 64 to 99 a list.
  const uint64_t r = rng.Below(100);
  std::vector<json::Value> blocks;
  if (r < 12) return std::nullopt;
  if (r < 30) {
    blocks.push_back(TextBlock({Run(LoremFragment(rng, 6, 16) + ".")}));
  } else if (r < 64) {
    blocks = LoremProseBody(rng);
  } else {
    blocks = LoremListBody(rng);
  }
  return json::Value(json::Object{{"kind", "box"},
                                  {"gap", 2},
                                  {"children", json::Array(std::make_move_iterator(blocks.begin()),
                                                           std::make_move_iterator(blocks.end()))}});
}

Error WriteItemBody(const Context& ctx, const ApiClient& client, const std::string& item_id,
                    const std::optional<json::Value>& body) {
  const std::string path = "/v1/items/" + item_id + "/block";
  if (body) return client.Put(ctx, path, json::Object{{"block", *body}}, 200);
  // Without a body the GET is made for its effect on the server; the id is read to check the
  // answer and then dropped.
  RawJSON got;
  if (Error err = client.Get(ctx, path, &got)) return err;
  std::string id;
  return ReadText(got.value, "id", &id);
}

Error SeedDocumentContentBlocks(const Context& ctx, const ApiClient& client, const std::string& document_id,
                                const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    // Trimming only serves the blank test; the text goes out with its own spacing.
    if (TrimSpace(t).empty()) continue;
    json::Value body = json::Object{{"block", TextBlock({Run(t)})}};
    // One request at a time keeps the order of the texts; an error ends the loop and leaves the
    // earlier blocks in place.
    if (Error err = client.Post(ctx, "/v1/documents/" + document_id + "/blocks", body, 201)) return err;
  }
  return {};
}

}  // namespace daze::seed
