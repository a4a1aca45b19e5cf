// The pure parts of the search: text assembly, hashing, query checks, limits,
// scores, labels and the reordering of hits.
#include <gtest/gtest.h>

#include "directory/searchindex/searchindex.h"

namespace daze::searchindex {
namespace {

// Checks the pure helpers without a database, mostly by walking tables of inputs and wanted
// outputs. The loops use non-fatal EXPECT checks, so one bad row does not hide the rows after it,
// and nearly all of them stream the input to name the row that failed. The two reordering tests at
// the end build hits with H and compare entity ids through IDs, so an expected order reads as a
// short list of names. The tests share no state and can run in any order.
TEST(JoinText, SkipsAbsentAndBlankFieldsAndTrims) {
  struct Case {
    std::vector<Field> fields;
    std::string want;
  };
  const std::string padded = "  Huber Bau \t";
  // Blank and absent fields must not leave empty lines behind: the third row has five fields and
  // gives three lines. Spaces inside a field stay, as "a b" shows, so the newline is what
  // separates one field from the next.
  const std::vector<Case> cases = {
      {{}, ""},
      {{std::nullopt, Field(""), Field("   ")}, ""},
      {{Field(padded), std::nullopt, Field("Wien"), Field(" \n "), Field("1010")}, "Huber Bau\nWien\n1010"},
      {{Field("a b"), Field("c")}, "a b\nc"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinText(c.fields), c.want);
}

TEST(TextHash, IsLowerHexSha256) {
  // The hashes are compared as strings, here and against the text_hash column in the database
  // tests, so lower-case digits are part of the contract.
  EXPECT_EQ(TextHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(TextHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SearchableLen, CountsLettersAndDigitsOnly) {
  // Characters count, not bytes: "Müller" takes seven bytes in UTF-8 and counts six. "R-12"
  // reaches exactly three because the hyphen is ignored. Bytes that are not valid UTF-8 count zero
  // instead of failing.
  const std::vector<std::pair<std::string, int>> cases = {
      {"ab", 2}, {"12", 2}, {" a1 ", 2}, {"a b c", 3}, {"R-12", 3}, {"Müller", 6}, {"ßüÖ", 3}, {"--- !!", 0}, {"", 0},
      {"€€€", 0}, {"\xff\xfe", 0}};
  for (const auto& [text, want] : cases) EXPECT_EQ(SearchableLen(text), want) << text;
}

TEST(IdentifierQuery, PatternOnlyForNumberLikeQueries) {
  // An empty result means the query gets no pattern. A match character typed by the user must stay
  // literal inside the surrounding wildcards, hence the backslashes: the row for "50%" is %50\%%
  // at run time, an escaped percent sign followed by the closing wildcard.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-0007", "%2024-0007%"},
      {"RE-12", "%RE-12%"},
      {"AB12", "%AB12%"},
      {"Hausbau 12", ""},
      {"abc1", ""},
      {"Rechnung", ""},
      {"---", ""},
      {"2024_0007", "%2024\\_0007%"},
      {"50%", "%50\\%%"},
      {"1\\2", "%1\\\\2%"},
  };
  for (const auto& [q, want] : cases) EXPECT_EQ(IdentifierQuery(q), want) << q;
}

TEST(TypeSet, ValidatesAndCompletesKinds) {
  // An empty list asks for all six kinds, which is not the same as a list holding just blank
  // entries: that one is refused below.
  auto all = TypeSet({});
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 6u);

  // Entries are trimmed, blanks dropped and duplicates merged, so four entries become two kinds.
  auto some = TypeSet({" contact ", "", "company", "contact"});
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(*some, (std::set<std::string>{"company", "contact"}));

  auto blank = TypeSet({" ", ""});
  ASSERT_FALSE(blank.ok());
  EXPECT_TRUE(blank.error() == ErrQueryTooShort);

  auto bad = TypeSet({"company", " invoice "});
  ASSERT_FALSE(bad.ok());
  // The message names the entry after trimming, and Is still recognises the error as
  // ErrInvalidType.
  EXPECT_EQ(bad.error().message(), "invalid search type \"invoice\"");
  EXPECT_TRUE(Is(bad.error(), ErrInvalidType));
  EXPECT_FALSE(Is(bad.error(), ErrQueryTooShort));
}

TEST(Limits, ResultAndStatementLimits) {
  struct Case {
    int requested, result, statement;
  };
  // Zero and negative requests fall back to 20, larger ones stop at 100. The statement fetches
  // four times the result limit, also capped at 100: 24 gives 96, while 25 already reaches the
  // cap.
  for (const Case& c : std::vector<Case>{
           {0, 20, 80}, {-5, 20, 80}, {1, 1, 4}, {24, 24, 96}, {25, 25, 100}, {100, 100, 100}, {500, 100, 100}}) {
    EXPECT_EQ(ResultLimit(c.requested), c.result) << c.requested;
    EXPECT_EQ(StatementLimit(ResultLimit(c.requested)), c.statement) << c.requested;
  }
}

TEST(ScoreBP, LargerValueTruncatedCappedAndRaised) {
  struct Case {
    double rank, sim;
    bool all;
    int64_t want;
  };
  // The larger of the two values is scaled by 10000 and truncated, so 0.71119 gives 7111, and 3.5
  // is capped at 10000. With the flag set the score is at least 9500, but a better one is kept:
  // 0.99 stays 9900.
  for (const Case& c : std::vector<Case>{{0, 0, false, 0},
                                         {-1, 0, false, 0},
                                         {0.12345, 0.5, false, 5000},
                                         {0.71119, 0.2, false, 7111},
                                         {3.5, 0.1, false, 10000},
                                         {0.01, 0.02, true, 9500},
                                         {0, 0, true, 9500},
                                         {0.99, 0.3, true, 9900}}) {
    EXPECT_EQ(ScoreBP(c.rank, c.sim, c.all), c.want) << c.rank << " " << c.sim << " " << c.all;
  }
}

TEST(Labels, GenericAndDocumentRules) {
  EXPECT_EQ(Label("\n  \n  Huber Bau  \nWien"), "Huber Bau");
  EXPECT_EQ(Label(" \n\t"), "");
  EXPECT_EQ(Summary("Huber Bau\nWien   1010\t\tÖsterreich"), "Huber Bau Wien 1010 Österreich");
  // Eighteen words go in and sixteen come out, which pins the length of a summary.
  EXPECT_EQ(Summary("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18"), "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16");

  struct Case {
    std::string type, text, label, summary;
  };
  // For documents the kind and state lines are left out of the summary. A leading number stays in
  // it and also becomes the label; without a number the capitalised kind is the label. Other
  // types, protocol_item included, follow the generic rules.
  for (const Case& c : std::vector<Case>{
           {"company", "Huber Bau\nWien", "Huber Bau", "Huber Bau Wien"},
           {"document", "invoice\nopen\nHuber Bau\nDach", "Invoice", "Huber Bau Dach"},
           {"document", " protocol \nissued\nBaubesprechung", "Protocol", "Baubesprechung"},
           {"document", "RE-2024-0001\ninvoice\npaid\nHuber", "RE-2024-0001", "RE-2024-0001 Huber"},
           {"document", "\n \n", "", ""},
           {"protocol_item", "Fenster\n12", "Fenster", "Fenster 12"},
       }) {
    EXPECT_EQ(DisplayLabel(c.type, c.text), c.label) << c.text;
    EXPECT_EQ(DisplaySummary(c.type, c.text), c.summary) << c.text;
  }
}

Hit H(std::string type, std::string id, int64_t score, std::string doc = "", std::string status = "") {
  return Hit{.EntityType = std::move(type), .EntityID = std::move(id), .ScoreBP = score, .DocType = std::move(doc),
             .Status = std::move(status)};
}

std::vector<std::string> IDs(const std::vector<Hit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.EntityID);
  return out;
}

TEST(IssuedFirst, MovesOpenInvoicesBehindOthersInTheirSlots) {
  // The invoices sit in slots 0, 2, 4 and 5. Those slots are refilled with paid and iss, then
  // open1 and open2, each group in its old order. The company keeps slot 1, and the protocol keeps
  // slot 3 although its status is open too.
  std::vector<Hit> hits = {H("document", "open1", 0, "invoice", "open"), H("company", "c", 0),
                           H("document", "paid", 0, "invoice", "paid"), H("document", "proto", 0, "protocol", "open"),
                           H("document", "open2", 0, "invoice", "open"), H("document", "iss", 0, "invoice", "issued")};
  IssuedFirst(hits);
  EXPECT_EQ(IDs(hits), (std::vector<std::string>{"paid", "c", "iss", "proto", "open1", "open2"}));
}

// The bar is half the best score, 4500 for a best of 9000. In the first case x at 3000 misses it,
// so b takes the second place. In the second case x at 6000 passes: the first pass takes a and x,
// the next takes b, and c is left out despite its 8700. In the fourth case neither contact reaches
// the bar, so the free place goes to x as the next in order. The last input is not sorted by score
// and comes back unchanged.
TEST(MixKinds, KeepsAMixAboveHalfTheBestScore) {
  // Below half the best score a kind contributes nothing in the passes.
  EXPECT_EQ(IDs(MixKinds({H("company", "a", 9000), H("company", "b", 8000), H("contact", "x", 3000)}, 2)),
            (std::vector<std::string>{"a", "b"}));
  // Each kind gets a turn per pass; the result keeps the original order.
  EXPECT_EQ(IDs(MixKinds({H("company", "a", 9000), H("company", "b", 8800), H("company", "c", 8700),
                          H("contact", "x", 6000)},
                         3)),
            (std::vector<std::string>{"a", "b", "x"}));
  // Invoices and protocols are different kinds.
  EXPECT_EQ(IDs(MixKinds({H("document", "i1", 9000, "invoice"), H("document", "i2", 9000, "invoice"),
                          H("document", "p1", 8000, "protocol")},
                         2)),
            (std::vector<std::string>{"i1", "p1"}));
  // Places left after the passes are filled in order.
  EXPECT_EQ(IDs(MixKinds({H("company", "a", 9000), H("contact", "x", 100), H("contact", "y", 50)}, 2)),
            (std::vector<std::string>{"a", "x"}));
  // No more hits than the limit: all of them.
  EXPECT_EQ(IDs(MixKinds({H("contact", "x", 1), H("company", "a", 9000)}, 2)), (std::vector<std::string>{"x", "a"}));
}

}  // namespace
}  // namespace daze::searchindex
