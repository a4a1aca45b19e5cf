// Building a block's first room state: its rich text as elements and formatted
// text runs, written as one update by the seed client.
#include "domains/collab/collabdoc/seed.h"

#include "base/json/writer.h"

namespace daze::collabdoc {

namespace {

// Fixed, so that the same block gives the same update. ReplaceBlockContent draws its client ids
// above 1 and so cannot collide with items written under this one.
constexpr uint64_t kSeedClient = 1;

std::unique_ptr<elementBuilder> element(std::string name) {
  auto e = std::make_unique<elementBuilder>();
  e->nodeName = std::move(name);
  return e;
}

// An element holding one text node of the runs.
std::unique_ptr<elementBuilder> withText(std::string name, std::vector<block::Inline> spans) {
  auto e = element(std::move(name));
  auto t = std::make_unique<textBuilder>();
  t->spans = std::move(spans);
  e->children.push_back(std::move(t));
  return e;
}

}  // namespace

// The element is written first because its attributes and children refer to its id. Each child
// takes the previous child's id as its left neighbour, which keeps their order, and the returned
// id plays that part for the element's own next sibling.
yjs::ID elementBuilder::attachTo(yjs::Writer& w, const yjs::Writer::Parent& parent,
                                 std::optional<yjs::ID> left) const {
  yjs::ID id = w.Element(parent, left, nodeName);
  for (const auto& [name, value] : attrs) w.Attribute(id, name, value);
  std::optional<yjs::ID> prev;
  // A nested parent is given by item id with an empty root name; the top level does the reverse,
  // with the name "content" and no id.
  for (const auto& child : children) prev = child->attachTo(w, yjs::Writer::Parent{{}, id}, prev);
  return id;
}

// A run "Hi" in bold and italic is written as bold on, italic on, "Hi", bold null, italic null.
// prev runs on through all runs, so each item follows the last one written; the id returned is
// that of the text node, not of its last item.
yjs::ID textBuilder::attachTo(yjs::Writer& w, const yjs::Writer::Parent& parent,
                              std::optional<yjs::ID> left) const {
  yjs::ID id = w.XmlText(parent, left);
  std::optional<yjs::ID> prev;
  // A formatted run as the editor writes it: one format item per attribute
  // before the text, each closed with null after it.
  for (const block::Inline& run : spans) {
    // Skipped before its formats are gathered, so an empty run leaves no format items around
    // nothing.
    if (run.Text.empty()) continue;
    std::vector<std::pair<std::string, std::string>> formats;
    if (run.Bold) formats.emplace_back("bold", "{}");
    if (run.Italic) formats.emplace_back("italic", "{}");
    if (!run.Href.empty()) {
      std::string v = "{\"href\":";
      // Quotes and escapes the address, so a quote mark inside it cannot break the JSON value.
      json::AppendString(&v, run.Href);
      v += "}";
      formats.emplace_back("link", std::move(v));
    }
    for (const auto& [key, value] : formats) prev = w.Format(id, prev, key, value);
    prev = w.String(id, prev, run.Text);
    // Without these the formatting would carry on into the next run.
    for (const auto& f : formats) prev = w.Format(id, prev, f.first, "null");
  }
  return id;
}

std::unique_ptr<elementBuilder> listNode(const block::Block& box) {
  auto list = element(box.Name == "nuv:ordered-list" ? "orderedList" : "bulletList");
  for (const block::Block& child : box.Children) {
    // A copy, because the marker is erased from it while the block stays const: a bold "1."
    // followed by "Buy" leaves "Buy".
    std::vector<block::Inline> spans = child.Text;
    // Stored lists carry each item's bullet or number as a bold first run;
    // the editor draws its own.
    if (!spans.empty() && spans.front().Bold) spans.erase(spans.begin());
    auto item = element("listItem");
    item->children.push_back(withText("paragraph", std::move(spans)));
    list->children.push_back(std::move(item));
  }
  return list;
}

std::unique_ptr<elementBuilder> tableNode(const block::Block& table) {
  auto t = element("table");
  // A block without table data still gives a table element, with no rows.
  if (!table.Table) return t;
  for (const block::Row& row : table.Table->Rows) {
    auto r = element("tableRow");
    for (const auto& cell : row.Cells) {
      auto c = element("tableCell");
      c->children.push_back(withText("paragraph", std::vector<block::Inline>(cell.begin(), cell.end())));
      r->children.push_back(std::move(c));
    }
    t->children.push_back(std::move(r));
  }
  return t;
}

// A plain box leaves no element of its own; its children are lifted into the result in order, at
// any depth. A box holding a title and an inner box of two paragraphs gives a heading and two
// paragraphs. A kind not handled here gives no nodes.
Builders blockToXML(const block::Block& b) {
  Builders out;
  if (b.Kind == "box") {
    if (b.Name == "nuv:bullet-list" || b.Name == "nuv:ordered-list") {
      out.push_back(listNode(b));
    } else {
      for (const block::Block& child : b.Children) {
        for (auto& n : blockToXML(child)) out.push_back(std::move(n));
      }
    }
  } else if (b.Kind == "text") {
    if (b.Style == "title" || b.Style == "subject") {
      auto h = withText("heading", b.Text);
      // A title becomes level 1 and a subject level 2, stored as an integer.
      h->attrs["level"] = int64_t{b.Style == "title" ? 1 : 2};
      out.push_back(std::move(h));
    } else {
      out.push_back(withText("paragraph", b.Text));
    }
  } else if (b.Kind == "image") {
    block::Inline run;
    // The image is kept as a line of text with its source; without image data only the prefix
    // remains.
    run.Text = "[image] " + (b.Image ? b.Image->Source : std::string());
    out.push_back(withText("paragraph", {run}));
  } else if (b.Kind == "table") {
    out.push_back(tableNode(b));
  } else if (b.Kind == "divider") {
    out.push_back(element("horizontalRule"));
  }
  return out;
}

// The top-level nodes are chained under "content", the same root ReplaceBlockContent writes to. A
// decoding error is returned here, and blockLog::seedOf then falls back to the empty update.
Result<std::string> seedUpdateFromBlock(std::string_view blockJSON) {
  block::Block b;
  if (Error err = block::Unmarshal(blockJSON, &b)) return Wrap(err, "seed: decode block");
  yjs::Writer w(kSeedClient);
  const yjs::Writer::Parent root{"content", std::nullopt};
  std::optional<yjs::ID> prev;
  for (const auto& node : blockToXML(b)) prev = node->attachTo(w, root, prev);
  return w.Encode();
}

}  // namespace daze::collabdoc
