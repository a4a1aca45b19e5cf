// The term trie of the address index: every term (a folded word) to its term
// number, the term's rank in byte order.
//
// Serialized form ("trie v1"), little-endian:
//   header, 20 bytes: magic "NUVTRIE1", term count, node count, longest term
//     (4 bytes each);
//   node array: node count records of 16 bytes: first edge, edge count,
//     terms in the node's subtree (itself included), flags (bit 0: a term
//     ends here);
//   edge array, to the end of the section: records of 8 bytes: label byte,
//     3 bytes not read, child node.
// Node 0 is the root. Nodes are written depth first, so a child's number is
// above its parent's; the edges of a node lie together, sorted by label.
//
// The reader works over the bytes in place and never reads outside them: an
// edge whose child is out of range or not below its parent is passed over,
// and no walk goes deeper than the longest term (at most 255 bytes).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/core/error.h"

namespace daze::addressindex {

class levAutomaton;

class Trie {
 public:
  Trie() = default;
  // Checks the header and the sizes of the arrays; copies nothing.
  static Result<Trie> Load(std::span<const uint8_t> bytes);

  // The term number of the word, or nothing.
  std::optional<uint64_t> Get(std::string_view word) const;

  // Visits, in ascending byte order, the terms that the automaton accepts,
  // with their numbers, until the visitor answers false. The walk goes only
  // where the automaton can still match and takes whole subtrees once it
  // will always match.
  void Walk(levAutomaton& a, const std::function<bool(std::string_view term, uint64_t number)>& visit) const;

  uint32_t size() const { return terms_; }

 private:
  struct Node {
    uint32_t firstEdge = 0, edgeCount = 0, subtree = 0;
    bool terminal = false;
  };
  Node node(uint32_t n) const;
  // The child of edge e of node parent when it is sound, else nothing.
  std::optional<uint32_t> child(uint32_t parent, uint32_t e, uint8_t* label) const;
  uint32_t maxDepth() const;

  std::span<const uint8_t> nodes_, edges_;
  uint32_t terms_ = 0, nodeCount_ = 0, edgeCount_ = 0, longest_ = 0;
};

// Writes the trie of the terms, which must be given in ascending byte order
// without repeats; term i gets number i.
std::string EncodeTrie(std::span<const std::string> sorted_terms);

}  // namespace daze::addressindex
