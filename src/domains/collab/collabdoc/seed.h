// The first state of a block's collaboration room: the block's rich text as
// the XML tree the web editor binds to ("content": headings, paragraphs,
// lists, tables, rules and formatted text runs), written by client 1 as one
// update. The same block JSON always gives the same bytes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "engines/yjs/yjs.h"
#include "print/block/block.h"

namespace daze::collabdoc {

// What a node offers before it is written: `attachTo` writes it under
// `parent` after the sibling item `left` and returns its item id.
struct xmlBuilder {
  virtual ~xmlBuilder() = default;
  virtual yjs::ID attachTo(yjs::Writer& w, const yjs::Writer::Parent& parent, std::optional<yjs::ID> left) const = 0;
};

struct elementBuilder : xmlBuilder {
  std::string nodeName;
  std::map<std::string, yjs::AnyValue> attrs;
  std::vector<std::unique_ptr<xmlBuilder>> children;
  yjs::ID attachTo(yjs::Writer& w, const yjs::Writer::Parent& parent, std::optional<yjs::ID> left) const override;
};

struct textBuilder : xmlBuilder {
  std::vector<block::Inline> spans;
  yjs::ID attachTo(yjs::Writer& w, const yjs::Writer::Parent& parent, std::optional<yjs::ID> left) const override;
};

using Builders = std::vector<std::unique_ptr<xmlBuilder>>;

// The nodes of one block: none, one, or those of a plain box's children.
Builders blockToXML(const block::Block& b);
std::unique_ptr<elementBuilder> listNode(const block::Block& box);
std::unique_ptr<elementBuilder> tableNode(const block::Block& table);

// The seed update of a block's JSON; JSON that does not decode fails with
// "seed: decode block: " and the decoder's message.
Result<std::string> seedUpdateFromBlock(std::string_view blockJSON);

}  // namespace daze::collabdoc
