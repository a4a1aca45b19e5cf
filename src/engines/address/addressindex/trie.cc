// Loading the term trie over its bytes, the exact lookup, the walk an edit
// automaton drives, and encoding sorted terms depth first.
#include "engines/address/addressindex/trie.h"

#include <endian.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engines/address/addressindex/lev.h"

namespace daze::addressindex {

namespace {

// Encodes sorted terms as a tree of fixed-size node and edge records and searches those bytes in
// place. EncodeTrie writes what Load later cuts into views; Get follows one word, and Walk goes
// depth first wherever an edit automaton can still match. Both number a term by how many terms
// precede it, so their numbers agree. This rests on the subtree counts, on edges in ascending
// label order and on a term coming before its own extensions.
constexpr std::string_view kTrieMagic = "NUVTRIE1";
// The header is 8 bytes of magic and three numbers, a node is four numbers, and an edge is a
// label, three bytes of padding and the child's number.
constexpr size_t kHeader = 20, kNode = 16, kEdge = 8;
constexpr uint32_t kDepthLimit = 255;

uint32_t trieU32(std::span<const uint8_t> b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return le32toh(v);
}

void put32(std::string& out, uint32_t v) {
  v = htole32(v);
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

}  // namespace

Result<Trie> Trie::Load(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeader || std::memcmp(bytes.data(), kTrieMagic.data(), kTrieMagic.size()) != 0) {
    return Error::New("not an address term trie");
  }
  Trie t;
  t.terms_ = trieU32(bytes, 8);
  t.nodeCount_ = trieU32(bytes, 12);
  t.longest_ = trieU32(bytes, 16);
  const uint64_t nodes = uint64_t{t.nodeCount_} * kNode;
  const uint64_t rest = bytes.size() - kHeader;
  // The number of edges is not stored but follows from the bytes left, which must divide evenly: 3
  // nodes and 2 edges take 20 + 48 + 16 = 84 bytes. The first test keeps rest - nodes from
  // wrapping.
  if (nodes > rest || (rest - nodes) % kEdge != 0) {
    return Errorf("term trie of {} nodes does not fit its {} bytes", t.nodeCount_, bytes.size());
  }
  t.nodes_ = bytes.subspan(kHeader, nodes);
  t.edges_ = bytes.subspan(kHeader + nodes);
  t.edgeCount_ = static_cast<uint32_t>(t.edges_.size() / kEdge);
  return t;
}

// n must be below nodeCount_. Callers pass 0 for a trie that has nodes, or a number that child has
// checked.
Trie::Node Trie::node(uint32_t n) const {
  const size_t at = size_t{n} * kNode;
  return Node{trieU32(nodes_, at), trieU32(nodes_, at + 4), trieU32(nodes_, at + 8), (trieU32(nodes_, at + 12) & 1) != 0};
}

std::optional<uint32_t> Trie::child(uint32_t parent, uint32_t e, uint8_t* label) const {
  if (e >= edgeCount_) return std::nullopt;
  const size_t at = size_t{e} * kEdge;
  const uint32_t c = trieU32(edges_, at + 4);
  // Load does not look into the records, so bad child numbers are caught here. Requiring a child
  // to come after its parent rules out cycles.
  if (c >= nodeCount_ || c <= parent) return std::nullopt;
  *label = edges_[at];
  return c;
}

// Caps the length given in the header, so a damaged one cannot deepen the descent without bound.
// Get finds no longer word and Walk skips longer terms.
uint32_t Trie::maxDepth() const { return std::min(longest_, kDepthLimit); }

std::optional<uint64_t> Trie::Get(std::string_view word) const {
  if (nodeCount_ == 0 || word.size() > maxDepth()) return std::nullopt;
  uint32_t at = 0;
  uint64_t rank = 0;
  for (char ch : word) {
    const uint8_t want = static_cast<uint8_t>(ch);
    const Node n = node(at);
    // A term ending on the way is a shorter beginning of the word and precedes it. With "a", "ab"
    // and "b", looking up "ab" counts "a" here and gives 1.
    if (n.terminal) ++rank;
    std::optional<uint32_t> next;
    for (uint32_t i = 0; i < n.edgeCount; ++i) {
      uint8_t label = 0;
      std::optional<uint32_t> c = child(at, n.firstEdge + i, &label);
      if (!c) continue;
      if (label == want) {
        next = c;
        break;
      }
      // Labels ascend, so the wanted one cannot follow.
      if (label > want) break;
      // All terms under a smaller label come first: looking up "b" among "a", "ab" and "b" adds
      // the 2 terms under "a".
      rank += node(*c).subtree;
    }
    if (!next) return std::nullopt;
    at = *next;
  }
  // The word may be no more than the beginning of longer terms.
  if (!node(at).terminal) return std::nullopt;
  return rank;
}

void Trie::Walk(levAutomaton& a, const std::function<bool(std::string_view, uint64_t)>& visit) const {
  if (nodeCount_ == 0) return;
  struct Frame {
    uint32_t node;
    int state;
    bool always;     // every term below matches: no more automaton steps
    uint32_t next;   // the next edge to look at
  };
  std::vector<Frame> stack;
  std::string term;
  // The number of the next term in walk order. Skipped subtrees have to advance it too, or later
  // terms would get the wrong directory records.
  uint64_t number = 0;
  // A sound trie visits each node at most once.
  uint64_t budget = nodeCount_;

  auto enter = [&](uint32_t n, int state, bool always) {
    --budget;
    stack.push_back(Frame{n, state, always, 0});
    const Node nd = node(n);
    if (!nd.terminal) return true;
    const bool match = always || a.IsMatch(state);
    // Taken whether or not the term matches, since numbers count terms and not matches.
    const uint64_t mine = number++;
    return !match || visit(term, mine);
  };
  if (!enter(0, a.Start(), a.WillAlwaysMatch(a.Start()))) return;

  while (!stack.empty()) {
    Frame& f = stack.back();
    const Node nd = node(f.node);
    // Once the budget is spent the stack just unwinds. In damaged bytes many edges may lead to the
    // same node, and the walk could otherwise repeat it enormously often.
    if (f.next >= nd.edgeCount || budget == 0) {
      stack.pop_back();
      // Every frame but the root's has added one byte, so the term is empty when the root is
      // popped.
      if (!term.empty()) term.pop_back();
      continue;
    }
    // The position moves on before enter is called, because its push may move the frames and leave
    // f dangling.
    const uint32_t e = nd.firstEdge + f.next++;
    uint8_t label = 0;
    std::optional<uint32_t> c = child(f.node, e, &label);
    if (!c) continue;
    const Node cn = node(*c);
    if (term.size() >= maxDepth()) {
      number += cn.subtree;
      continue;
    }
    int state = f.state;
    bool always = f.always;
    if (!always) {
      state = a.Accept(f.state, label);
      if (!a.CanMatch(state)) {
        // Nothing below can match, so the whole branch is passed over: at number 7, a branch of 40
        // terms leaves 47.
        number += cn.subtree;
        continue;
      }
      always = a.WillAlwaysMatch(state);
    }
    term.push_back(static_cast<char>(label));
    if (!enter(*c, state, always)) return;
  }
}

// The terms must be in ascending byte order and free of duplicates; grouping and numbering depend
// on both. No terms at all give a lone root without edges.
std::string EncodeTrie(std::span<const std::string> terms) {
  struct Node {
    uint32_t firstEdge = 0, edgeCount = 0, subtree = 0;
    bool terminal = false;
  };
  struct Edge {
    uint8_t label;
    uint32_t child;
  };
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  uint32_t longest = 0;
  for (const std::string& t : terms) longest = std::max(longest, static_cast<uint32_t>(t.size()));

  // Node for the terms [lo, hi), which share their first d bytes; numbered
  // on entry, so children come after their parent.
  std::function<uint32_t(size_t, size_t, size_t)> build = [&](size_t lo, size_t hi, size_t d) -> uint32_t {
    const uint32_t me = static_cast<uint32_t>(nodes.size());
    nodes.push_back(Node{.subtree = static_cast<uint32_t>(hi - lo)});
    size_t i = lo;
    // A term that ends at this depth sorts before its extensions, so it can only be the first of
    // the range.
    if (i < hi && terms[i].size() == d) {
      // Nodes are reached by index because the recursion below grows the vector and would
      // invalidate references.
      nodes[me].terminal = true;
      ++i;
    }
    std::vector<std::pair<size_t, size_t>> groups;
    while (i < hi) {
      size_t j = i + 1;
      while (j < hi && terms[j][d] == terms[i][d]) ++j;
      groups.emplace_back(i, j);
      i = j;
    }
    nodes[me].firstEdge = static_cast<uint32_t>(edges.size());
    nodes[me].edgeCount = static_cast<uint32_t>(groups.size());
    const size_t first = edges.size();
    // All edges of a node are added before any child is built, which keeps them adjacent as
    // firstEdge and edgeCount require. The child numbers are filled in as the recursion returns.
    for (const auto& [glo, ghi] : groups) edges.push_back(Edge{static_cast<uint8_t>(terms[glo][d]), 0});
    for (size_t g = 0; g < groups.size(); ++g) {
      const uint32_t c = build(groups[g].first, groups[g].second, d + 1);
      edges[first + g].child = c;
    }
    return me;
  };
  build(0, terms.size(), 0);

  std::string out(kTrieMagic);
  put32(out, static_cast<uint32_t>(terms.size()));
  put32(out, static_cast<uint32_t>(nodes.size()));
  put32(out, longest);
  for (const Node& n : nodes) {
    put32(out, n.firstEdge);
    put32(out, n.edgeCount);
    put32(out, n.subtree);
    put32(out, n.terminal ? 1 : 0);
  }
  for (const Edge& e : edges) {
    out.push_back(static_cast<char>(e.label));
    // Padding that puts the child's number at byte 4 of the edge, where child reads it.
    out.append(3, '\0');
    put32(out, e.child);
  }
  return out;
}

}  // namespace daze::addressindex
