// Document blocks and protocol item bodies on a real database: anchors,
// canonical JSON and the block check, appends and explicit positions,
// reorders, deletes, projections and their empty-content guard, item bodies
// created on first read, dictated paragraphs, and bodies replaced while the
// block's room holds collaborative state.
#include "domains/documents/doccore/document_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "../../protocols/protocolpeople/fixture.h"
#include "api/auth/auth.h"
#include "base/errors/errors.h"
#include "domains/collab/collabdoc/persistence.h"
#include "engines/yjs/yjs.h"
#include "print/block/block.h"

namespace daze::doccore {
namespace {

using protocoltest::ProtocolDB;

// "ok" or the error's text.
template <class T>
std::string BlockOutcome(const Result<T>& r) {
  return r.ok() ? "ok" : r.error().message();
}
// Needed beside the template because Delete and UpdateProjection return a bare Error, which is
// true when it holds a failure.
std::string BlockOutcome(const Error& e) { return e ? e.message() : "ok"; }

// The tests act through services from blocks() and check against a real database. Exec and Scalar
// go round the service, either to set a status or to read columns directly.
class DocumentBlockTest : public ProtocolDB {
 protected:
  // Each call builds a new service on the shared pool, so what one call leaves for the next must
  // come from the database. The callback notes the ids it is given in closed_; it captures this,
  // so a service must not outlive the fixture.
  DocumentBlockService blocks() {
    return DocumentBlockService(*pool_, [this](const std::string& id) { closed_.push_back(id); });
  }
  // An open protocol's document.
  std::string OpenDocument() { return DocumentOf(NewProtocol(NewSeries(NewProject()), 1)); }
  // Sets the status straight in the table. Afterwards Create, Delete, Reorder and UpdateProjection
  // are expected to refuse the document, while List still reads it.
  void Issue(const std::string& document) {
    Exec("UPDATE protocol SET status = 'issued' WHERE document_id = '" + document + "'");
  }
  DocumentBlockRow MustCreate(const std::string& doc, std::string_view anchor, std::optional<int64_t> sort,
                              std::string_view json = R"({"kind":"text","text":[{"text":"a"}]})") {
    // A function that returns a value cannot use ASSERT, so a failure is recorded with EXPECT and
    // the caller goes on with a default row.
    auto r = blocks().Create(ctx_, doc, anchor, sort, std::nullopt, json);
    EXPECT_TRUE(r.ok()) << BlockOutcome(r);
    return r.ok() ? *r : DocumentBlockRow{};
  }
  // "id@sort" of an anchor's blocks in order.
  std::vector<std::string> Orders(const std::string& doc, std::string_view anchor) {
    std::vector<std::string> out;
    auto rows = blocks().List(ctx_, doc, anchor);
    // A failed List also yields an empty vector; the recorded expectation is what tells it apart
    // from an anchor without blocks.
    EXPECT_TRUE(rows.ok()) << BlockOutcome(rows);
    if (rows.ok()) {
      for (const auto& r : *rows) out.push_back(r.ID + "@" + std::to_string(r.SortOrder));
    }
    return out;
  }
  // A context whose principal is this employee.
  Context WithEmployee(std::string employee) {
    auth::Principal p;
    // The copy into Subject has to come before the move on the next line, which gives up the
    // string.
    p.Subject = employee;
    p.EmployeeID = std::move(employee);
    return auth::ContextWithPrincipal(ctx_, std::move(p));
  }

  // Ids in the order the callback received them, repeats included: two replacements of one block's
  // body give two entries.
  std::vector<std::string> closed_;
};

// The texts of the string items an update holds that its delete set does
// not cover, sorted.
std::vector<std::string> VisibleTexts(const std::string& update) {
  auto u = yjs::Decode(update);
  EXPECT_TRUE(u.ok()) << u.error().message();
  std::vector<std::string> out;
  if (!u.ok()) return out;
  // True only if a single range covers the whole run. An item at clock 3 with length 4 is covered
  // by clock 2, len 5 (2 <= 3 and 7 <= 7) but not by clock 3, len 3 (7 <= 6 fails). A partly
  // deleted string therefore counts as visible with its full text.
  auto deleted = [&](const yjs::Struct& s) {
    for (const auto& [client, ranges] : u->deletes) {
      if (client != s.id.client) continue;
      for (const yjs::DeleteRange& r : ranges) {
        if (r.clock <= s.id.clock && s.id.clock + s.length <= r.clock + r.len) return true;
      }
    }
    return false;
  };
  // Only items with string content are collected; elements and other content kinds carry no text
  // of their own here.
  for (const yjs::ClientStructs& c : u->clients) {
    for (const yjs::Struct& s : c.structs) {
      if (s.kind == yjs::StructKind::Item && s.content.kind == yjs::ContentKind::String && !deleted(s)) {
        out.push_back(s.content.text);
      }
    }
  }
  // The walk goes client by client, which need not be the order of the text in the document.
  // Sorting makes the result comparable, so expected lists must be written in sorted order too.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(DocumentBlockTest, AnchorsAndCanonicalBlocks) {
  struct Case {
    const char* anchor;
    const char* want;  // the normalised anchor or the error
  };
  // The pair of strings pins the limit of the part after the colon: 64 characters pass and one
  // more is refused.
  const std::string suffix64(64, 'x');
  const std::string ok64 = "intro:" + suffix64, bad65 = ok64 + "x";
  // A null want accepts any error text. The refused rows cover capitals, a suffix that is too long
  // or empty, a space, and a leading digit.
  const Case cases[] = {
      {"", "content"},
      {"closing", "closing"},
      {"intro:part-2.b", "intro:part-2.b"},
      {ok64.c_str(), ok64.c_str()},
      {"Notes", "validation failed: invalid anchor \"Notes\""},
      {"Content", "validation failed: invalid anchor \"Content\""},
      {bad65.c_str(), nullptr},
      {"intro:", nullptr},
      {"intro:a b", nullptr},
      {"1st", nullptr},
  };
  // The wanted text itself picks the branch: one that does not start with "validation" is a
  // normalised anchor and must succeed, while an error text or null must fail. A new row with an
  // error of another kind would land in the wrong branch.
  for (const Case& c : cases) {
    auto got = NormalizeAnchor(c.anchor);
    if (c.want && std::string_view(c.want).find("validation") != 0) {
      EXPECT_EQ(BlockOutcome(got), "ok") << c.anchor;
      if (got.ok()) {
        EXPECT_EQ(*got, c.want);
      }
    } else {
      EXPECT_FALSE(got.ok()) << c.anchor;
      if (c.want) {
        EXPECT_EQ(BlockOutcome(got), c.want);
      }
    }
  }

  // List takes the same anchors on an existing document of any status.
  const std::string doc = OpenDocument();
  EXPECT_EQ(BlockOutcome(blocks().List(ctx_, doc, "Notes")), "validation failed: invalid anchor \"Notes\"");
  // An unknown document is an error, not an empty list.
  EXPECT_EQ(BlockOutcome(blocks().List(ctx_, ids::New(), "")), "not found");

  struct Json {
    const char* in;
    const char* want;  // canonical text or error
  };
  // The first row shows the canonical form: "KIND" is matched regardless of case, while the zero
  // gap and the unknown member are dropped. The last two are refused with any text: a binding
  // where stored blocks need plain content, and JSON that is cut off.
  const Json jsons[] = {
      {R"({"KIND":"box","gap":0,"unknown":1,"children":[{"kind":"text","text":[{"text":"x","bold":true}]}]})",
       R"({"kind":"box","children":[{"kind":"text","text":[{"text":"x","bold":true}]}]})"},
      {"", "validation failed: block is required"},
      {R"({"text":[]})", "validation failed: block kind is required"},
      {R"({"kind":"text","text":[{"bind":"item.title"}]})", nullptr},
      {R"({"kind":)", nullptr},
  };
  for (const Json& j : jsons) {
    auto got = ValidateBlockJSON(j.in);
    // A leading brace marks canonical output; everything else in want is an error text, the empty
    // input's included.
    if (j.want && j.want[0] == '{') {
      ASSERT_EQ(BlockOutcome(got), "ok") << j.in;
      EXPECT_EQ(*got, j.want);
    } else {
      ASSERT_FALSE(got.ok()) << j.in;
      // The error class is checked for every refusal, also where the wording is left open.
      EXPECT_TRUE(Is(got.error(), errors::ErrValidation)) << got.error().message();
      if (j.want) {
        EXPECT_EQ(got.error().message(), j.want);
      }
    }
  }
  // What is stored is the canonical text.
  DocumentBlockRow r = MustCreate(doc, "", std::nullopt, jsons[0].in);
  EXPECT_EQ(r.Block, jsons[0].want);
  EXPECT_EQ(blocks().Get(ctx_, r.ID)->Block, jsons[0].want);
  EXPECT_EQ(r.Anchor, "content");
}

TEST_F(DocumentBlockTest, CreateAppendsOrPlacesAndIssuedDocumentsRefuse) {
  const std::string doc = OpenDocument();
  DocumentBlockRow a = MustCreate(doc, "", std::nullopt);
  DocumentBlockRow b = MustCreate(doc, "content", std::nullopt);
  EXPECT_EQ(a.SortOrder, 0);
  EXPECT_EQ(b.SortOrder, 1);
  ASSERT_EQ(BlockOutcome(blocks().Delete(ctx_, a.ID)), "ok");
  // Appending takes the highest position plus one, not the number of rows: with block 0 deleted
  // only position 1 is left, so a count would give 1 again. The explicit 5 leaves a gap that the
  // next append does not fill, giving 6, and another anchor counts from 0 by itself.
  EXPECT_EQ(MustCreate(doc, "", std::nullopt).SortOrder, 2);
  EXPECT_EQ(MustCreate(doc, "", 5).SortOrder, 5);
  EXPECT_EQ(MustCreate(doc, "", std::nullopt).SortOrder, 6);
  EXPECT_EQ(MustCreate(doc, "closing", std::nullopt).SortOrder, 0);

  // Positions that the table does not admit are the database's errors.
  auto taken = blocks().Create(ctx_, doc, "", 5, std::nullopt, R"({"kind":"divider"})");
  // Position 5 is held by a row made above. Only the failure is checked, since the wording is not
  // the service's own.
  EXPECT_FALSE(taken.ok());
  auto negative = blocks().Create(ctx_, doc, "", -1, std::nullopt, R"({"kind":"divider"})");
  EXPECT_FALSE(negative.ok());

  // The actor stamps new rows; an empty one stores none.
  const std::string employee = Employee("Huber");
  auto stamped = blocks().Create(ctx_, doc, "", std::nullopt, employee, R"({"kind":"divider"})");
  ASSERT_TRUE(stamped.ok()) << BlockOutcome(stamped);
  EXPECT_EQ(stamped->CreatedByID, employee);
  auto unstamped = blocks().Create(ctx_, doc, "", std::nullopt, std::string(), R"({"kind":"divider"})");
  ASSERT_TRUE(unstamped.ok()) << BlockOutcome(unstamped);
  EXPECT_FALSE(unstamped->CreatedByID);

  Issue(doc);
  // Covers both ways to place a block. Position 40 is free, so the document's status is the only
  // ground for refusing it.
  for (std::optional<int64_t> sort : {std::optional<int64_t>(), std::optional<int64_t>(40)}) {
    auto r = blocks().Create(ctx_, doc, "", sort, std::nullopt, R"({"kind":"divider"})");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "immutable document: document is not open");
    EXPECT_TRUE(Is(r.error(), errors::ErrImmutableDocument));
  }
  EXPECT_EQ(BlockOutcome(blocks().Delete(ctx_, b.ID)), "immutable document: document is not open");
  auto listed = blocks().List(ctx_, doc, "");
  ASSERT_TRUE(listed.ok()) << BlockOutcome(listed);
  // Seven blocks were made under the default anchor and one was deleted. The refused creates and
  // the refused delete changed nothing, and the "closing" block is not listed here.
  EXPECT_EQ(listed->size(), 6u);
  EXPECT_EQ(BlockOutcome(blocks().Create(ctx_, ids::New(), "", std::nullopt, std::nullopt, R"({"kind":"divider"})")),
            "not found");
}

TEST_F(DocumentBlockTest, ReorderRewritesEveryPositionOrNothing) {
  const std::string doc = OpenDocument();
  DocumentBlockRow a = MustCreate(doc, "", std::nullopt), b = MustCreate(doc, "", std::nullopt),
                   c = MustCreate(doc, "", std::nullopt);
  DocumentBlockRow other = MustCreate(doc, "closing", std::nullopt);
  // The order that each refused request must leave untouched.
  const std::vector<std::string> before = Orders(doc, "");

  struct Case {
    std::vector<std::string> order;
    std::string error;
  };
  // The length is judged first: the second row repeats c but gets the message about the whole
  // list, while the repeated a in a list of the right length is named. In the last row the foreign
  // block belongs to the same document but to another anchor.
  const Case refused[] = {
      {{a.ID, b.ID}, "validation failed: reorder must list every block exactly once"},
      {{a.ID, b.ID, c.ID, c.ID}, "validation failed: reorder must list every block exactly once"},
      {{a.ID, a.ID, c.ID}, "validation failed: block \"" + a.ID + "\" listed twice"},
      {{a.ID, b.ID, other.ID}, "validation failed: block \"" + other.ID + "\" does not belong here"},
  };
  for (const Case& r : refused) {
    EXPECT_EQ(BlockOutcome(blocks().Reorder(ctx_, doc, "", r.order)), r.error);
    EXPECT_EQ(Orders(doc, ""), before);
  }

  // Reversing the list makes a and c trade positions 0 and 2, so each one's target is held by the
  // other when the call starts.
  ASSERT_EQ(BlockOutcome(blocks().Reorder(ctx_, doc, "", {c.ID, b.ID, a.ID})), "ok");
  EXPECT_EQ(Orders(doc, ""), (std::vector<std::string>{c.ID + "@0", b.ID + "@1", a.ID + "@2"}));
  // The anchor that was not named keeps its own numbering.
  EXPECT_EQ(Orders(doc, "closing"), (std::vector<std::string>{other.ID + "@0"}));

  Issue(doc);
  EXPECT_EQ(BlockOutcome(blocks().Reorder(ctx_, doc, "", {a.ID, b.ID, c.ID})), "immutable document: document is not open");
}

TEST_F(DocumentBlockTest, ProjectionsAndTheEmptyContentGuard) {
  const std::string doc = OpenDocument();
  // Holds a text of two spaces, so a projection counts as empty by its content and not by lacking
  // nodes.
  const std::string empty_box = R"({"kind":"box","children":[{"kind":"text","text":[{"text":"  "}]}]})";
  struct Case {
    const char* stored;
    bool declined;  // an empty projection over it without collaborative state
  };
  // What the guard protects is text that is not blank, at any depth and in table cells, and also
  // dividers and images, which hold no text at all. A table with only a header, blank text, a link
  // without text and a bare box may be overwritten.
  const Case cases[] = {
      {R"({"kind":"text","text":[{"text":"Notiz"}]})", true},
      {R"({"kind":"box","children":[{"kind":"row","children":[{"kind":"text","text":[{"text":"in a row"}]}]}]})", true},
      {R"({"kind":"table","table":{"columns":[{"header":"H"}],"rows":[{"cells":[[{"text":"cell"}]]}]}})", true},
      {R"({"kind":"divider"})", true},
      {R"({"kind":"image","image":{"source":"assets/x.png"}})", true},
      {R"({"kind":"table","table":{"columns":[{"header":"only a header"}]}})", false},
      {R"({"kind":"text","text":[{"text":"\t"},{"href":"https://example.org"}]})", false},
      {R"({"kind":"box"})", false},
  };
  for (const Case& c : cases) {
    // Each row gets a new block that no room has loaded, so none of them has collaborative state.
    DocumentBlockRow r = MustCreate(doc, "", std::nullopt, c.stored);
    Error err = blocks().UpdateProjection(ctx_, r.ID, empty_box);
    if (c.declined) {
      EXPECT_EQ(BlockOutcome(err), "conflict: empty projection declined because collaborative state is not initialized")
          << c.stored;
      EXPECT_TRUE(Is(err, errors::ErrConflict));
      // A declined projection leaves the stored block as it was.
      EXPECT_EQ(blocks().Get(ctx_, r.ID)->Block, r.Block);
    } else {
      EXPECT_EQ(BlockOutcome(err), "ok") << c.stored;
    }
  }

  // Once the room has stored its state the editor may empty the block.
  DocumentBlockRow held = MustCreate(doc, "", std::nullopt, cases[0].stored);
  // Loading the block once is enough to store its initial state. The same empty projection that
  // was declined for this content in the loop is accepted from here on.
  ASSERT_TRUE(collabdoc::Persistence(*pool_, CollabBlockStore()).LoadDoc(ctx_, held.ID).ok());
  ASSERT_EQ(BlockOutcome(blocks().UpdateProjection(ctx_, held.ID, empty_box)), "ok");
  EXPECT_EQ(blocks().Get(ctx_, held.ID)->Block, R"({"kind":"box","children":[{"kind":"text","text":[{"text":"  "}]}]})");
  // The projection rewrites the JSON column and leaves the collaborative state in place.
  EXPECT_EQ(Scalar("SELECT yjs_state IS NOT NULL FROM document_block WHERE id = '" + held.ID + "'"), "t");

  // The updater is the request's employee.
  const std::string employee = Employee("Berger");
  ASSERT_EQ(BlockOutcome(blocks().UpdateProjection(WithEmployee(employee), held.ID, cases[0].stored)), "ok");
  EXPECT_EQ(Scalar("SELECT updated_by_id FROM document_block WHERE id = '" + held.ID + "'"), employee);

  EXPECT_EQ(BlockOutcome(blocks().UpdateProjection(ctx_, ids::New(), cases[0].stored)), "not found");
  Issue(doc);
  EXPECT_EQ(BlockOutcome(blocks().UpdateProjection(ctx_, held.ID, cases[0].stored)),
            "immutable document: document is not open");
}

TEST_F(DocumentBlockTest, ItemBodiesAreMadeOnFirstUseAndStayWithTheItem) {
  const std::string item = NewItem(NewProject());
  const std::string employee = Employee("Gruber");
  auto body = blocks().ItemBlock(ctx_, item, employee);
  ASSERT_TRUE(body.ok()) << BlockOutcome(body);
  // A new body is a box around one text without runs. Dictation later relies on this blank child
  // being replaceable.
  EXPECT_EQ(body->Block, R"({"kind":"box","children":[{"kind":"text"}]})");
  EXPECT_EQ(body->SortOrder, 0);
  EXPECT_EQ(body->ItemID, item);
  EXPECT_EQ(body->CreatedByID, employee);
  // A body hangs on its item and has no document, unlike the blocks made by Create.
  EXPECT_FALSE(body->DocumentID);
  // The second read finds the existing row instead of making another.
  EXPECT_EQ(blocks().ItemBlock(ctx_, item, std::nullopt)->ID, body->ID);
  EXPECT_EQ(BlockOutcome(blocks().ItemBlock(ctx_, ids::New(), std::nullopt)), "not found");

  // The row exists, so the refusal comes from its being a body; the unknown id below gets "not
  // found" instead.
  EXPECT_EQ(BlockOutcome(blocks().Delete(ctx_, body->ID)), "validation failed: an item's body is part of the item");
  EXPECT_EQ(BlockOutcome(blocks().Delete(ctx_, ids::New())), "not found");

  // First reads at once make one body.
  const std::string fresh = NewItem(NewProject());
  // Sized before the threads start, so each one writes its own element and the vector does not
  // reallocate under them.
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value because the loop changes it while earlier threads may still
    // run. Failures go into an atomic counter and are judged after the join.
    threads.emplace_back([&, i] {
      auto r = blocks().ItemBlock(ctx_, fresh, std::nullopt);
      if (r.ok()) got[i] = r->ID; else ++failures;
    });
  }
  // The results may be read only once every thread has finished writing.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (const std::string& id : got) EXPECT_EQ(id, got[0]);
  // Equal ids alone would not show a second, orphaned row; the count does.
  EXPECT_EQ(Scalar("SELECT count(*) FROM document_block WHERE item_id = '" + fresh + "'"), "1");

  // Projections of bodies are taken in any item status.
  Exec("UPDATE protocol_item SET status = 'done' WHERE id = '" + item + "'");
  auto projected = blocks().SetItemProjection(ctx_, item, R"({"kind":"text","text":[{"text":"fertig"}]})", std::nullopt);
  ASSERT_TRUE(projected.ok()) << BlockOutcome(projected);
  EXPECT_EQ(projected->Block, R"({"kind":"text","text":[{"text":"fertig"}]})");
}

TEST_F(DocumentBlockTest, DictatedParagraphsAndTheirUndo) {
  const std::string item = NewItem(NewProject());
  auto first = blocks().AppendItemParagraph(ctx_, item, "Erste Notiz", std::nullopt);
  ASSERT_TRUE(first.ok()) << BlockOutcome(first);
  // Previous is the body as it stood before the note, here the default one, because the item had
  // no body until this call.
  EXPECT_EQ(first->Previous, R"({"kind":"box","children":[{"kind":"text"}]})");
  // The blank text of the default body is replaced, so the first note does not end up below an
  // empty paragraph.
  EXPECT_EQ(first->Row.Block, R"({"kind":"box","children":[{"kind":"text","text":[{"text":"Erste Notiz"}]}]})");
  auto second = blocks().AppendItemParagraph(ctx_, item, "Zweite", std::nullopt);
  ASSERT_TRUE(second.ok()) << BlockOutcome(second);
  EXPECT_EQ(second->Row.Block,
            R"({"kind":"box","children":[{"kind":"text","text":[{"text":"Erste Notiz"}]},{"kind":"text","text":[{"text":"Zweite"}]}]})");
  EXPECT_EQ(blocks().ItemBlock(ctx_, item, std::nullopt)->Block, second->Row.Block);

  // Storing the previous JSON again undoes the note.
  auto undo = blocks().SetItemBody(ctx_, item, second->Previous, std::nullopt);
  // Previous of the second note is the body after the first, so storing it takes back only
  // "Zweite".
  ASSERT_TRUE(undo.ok()) << BlockOutcome(undo);
  EXPECT_EQ(blocks().ItemBlock(ctx_, item, std::nullopt)->Block, first->Row.Block);

  struct Case {
    const char* body;
    const char* want;
  };
  const Case cases[] = {
      // A single text block with text becomes a box of both.
      {R"({"kind":"text","text":[{"text":"alt"}]})",
       R"({"kind":"box","children":[{"kind":"text","text":[{"text":"alt"}]},{"kind":"text","text":[{"text":"neu"}]}]})"},
      // A single row holding text is content and stays.
      {R"({"kind":"box","children":[{"kind":"row","children":[{"kind":"text","text":[{"text":"alt"}]}]}]})",
       R"({"kind":"box","children":[{"kind":"row","children":[{"kind":"text","text":[{"text":"alt"}]}]},{"kind":"text","text":[{"text":"neu"}]}]})"},
      // A single blank child is replaced.
      {R"({"kind":"box","children":[{"kind":"text","text":[{"text":" "}]}]})",
       R"({"kind":"box","children":[{"kind":"text","text":[{"text":"neu"}]}]})"},
  };
  for (const Case& c : cases) {
    // A new item for each row keeps one row's body from leaking into the next. SetItemBody also
    // works on an item whose body has not been read yet.
    const std::string other = NewItem(NewProject());
    ASSERT_EQ(BlockOutcome(blocks().SetItemBody(ctx_, other, c.body, std::nullopt)), "ok");
    auto r = blocks().AppendItemParagraph(ctx_, other, "neu", std::nullopt);
    ASSERT_TRUE(r.ok()) << BlockOutcome(r);
    EXPECT_EQ(r->Row.Block, c.want) << c.body;
  }
  EXPECT_EQ(BlockOutcome(blocks().AppendItemParagraph(ctx_, ids::New(), "x", std::nullopt)), "not found");
  // Without collaborative state no room is bothered.
  EXPECT_TRUE(closed_.empty());
}

TEST_F(DocumentBlockTest, ReplacedBodiesReachTheRoomAsAnUpdate) {
  const std::string item = NewItem(NewProject());
  auto body = blocks().SetItemBody(ctx_, item, R"({"kind":"text","text":[{"text":"alt"}]})", std::nullopt);
  ASSERT_TRUE(body.ok()) << BlockOutcome(body);
  const std::string id = body->Row.ID;
  collabdoc::Persistence rooms(*pool_, CollabBlockStore());
  ASSERT_TRUE(rooms.LoadDoc(ctx_, id).ok());  // the room seeds its state
  // An editor's update on top of the seed: a text element of its own.
  yjs::Writer editor(77);
  // The writer's items carry client id 77, which the state vector check below looks for. The
  // paragraph hangs under the root "content", and the text under the paragraph.
  const yjs::ID el = editor.Element({"content", std::nullopt}, std::nullopt, "paragraph");
  const yjs::ID text = editor.XmlText({"", el}, std::nullopt);
  editor.String(text, std::nullopt, "vom Editor");
  // This goes to the room's state only. The block's JSON still says "alt", which decides what the
  // dictation below builds on.
  ASSERT_EQ(BlockOutcome(rooms.StoreUpdate(ctx_, id, editor.Encode())), "ok");
  auto before = rooms.LoadDoc(ctx_, id);
  ASSERT_TRUE(before.ok() && *before);
  EXPECT_EQ(VisibleTexts(**before), (std::vector<std::string>{"alt", "vom Editor"}));

  auto dictated = blocks().AppendItemParagraph(ctx_, item, "diktiert", std::nullopt);
  ASSERT_TRUE(dictated.ok()) << BlockOutcome(dictated);
  // One replaced body reports its block once, so that the room can be closed.
  EXPECT_EQ(closed_, std::vector<std::string>{id});
  EXPECT_EQ(Scalar("SELECT yjs_state IS NOT NULL FROM document_block WHERE id = '" + id + "'"), "t");
  auto after = rooms.LoadDoc(ctx_, id);
  ASSERT_TRUE(after.ok() && *after);
  // The new body is the stored JSON plus the note. "vom Editor" had not been projected into that
  // JSON, so it is deleted along with the old content, and "alt" is written anew.
  EXPECT_EQ(VisibleTexts(**after), (std::vector<std::string>{"alt", "diktiert"}));
  // The old items remain known (deleted), so connected editors merge the
  // update instead of duplicating content.
  auto sv = yjs::StateVectorOf(**after);
  ASSERT_TRUE(sv.ok());
  // A state vector lists each client whose items the state knows, so the editor's client is still
  // there although its text is no longer visible.
  EXPECT_EQ(sv->count(77), 1u);

  // The undo is one more update.
  ASSERT_EQ(BlockOutcome(blocks().SetItemBody(ctx_, item, dictated->Previous, std::nullopt)), "ok");
  // Previous came from the JSON before the dictation and so holds "alt" alone; the editor's text
  // does not return.
  EXPECT_EQ(VisibleTexts(*rooms.LoadDoc(ctx_, id).value()), std::vector<std::string>{"alt"});
  // The undo reports the block a second time.
  EXPECT_EQ(closed_.size(), 2u);

  // Past the fold the log is merged into the state and the content holds.
  for (int i = 0; i < collabdoc::FoldAt; ++i) {
    // FoldAt further replacements on top of the updates already made are enough to reach the
    // threshold, whatever the log held before.
    ASSERT_EQ(BlockOutcome(blocks().SetItemBody(ctx_, item, R"({"kind":"text","text":[{"text":"n"}]})", std::nullopt)), "ok");
  }
  // Without folding, the log would hold at least one row for each pass of the loop, which is
  // FoldAt or more.
  EXPECT_LT(std::stoll(Scalar("SELECT count(*) FROM document_block_update WHERE block_id = '" + id + "'")),
            collabdoc::FoldAt);
  // One single "n" shows that each replacement deleted the one before it, and that the deletions
  // survived the merge.
  EXPECT_EQ(VisibleTexts(*rooms.LoadDoc(ctx_, id).value()), std::vector<std::string>{"n"});
}

}  // namespace
}  // namespace daze::doccore
