// Collaborative-document updates in the version 1 binary form that browsers'
// editors exchange: decoding with validation, encoding, the state vector of
// an update, merging, the difference against a state vector, a writer of
// new XML items under one client, and a delete set over a whole state.
//
// The server never integrates updates into a live document or resolves
// conflicts; it only stores, merges and answers with the parts a peer
// lacks. An update is kept as bytes (std::string) everywhere else.
//
//   Result<std::string> merged = yjs::Merge({state, update1, update2});
//   Result<StateVector> sv = yjs::StateVectorOf(merged.value());
//
// Decoding refuses, naming the offset, anything malformed: truncated input,
// trailing bytes, numbers above 2^53-1, lengths past the buffer, invalid
// UTF-8, nesting deeper than 64, clocks past 2^53-1 and unknown kinds. It
// never reserves more than the input can hold.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/core/error.h"

namespace daze::yjs {

// The largest integer the format carries (2^53-1).
inline constexpr uint64_t MaxNumber = (uint64_t{1} << 53) - 1;

// Nesting limit of "any" values.
inline constexpr int MaxAnyDepth = 64;

struct ID {
  uint64_t client = 0;
  uint64_t clock = 0;
  bool operator==(const ID&) const = default;
};

// Kinds of item content, numbered as on the wire.
enum class ContentKind : uint8_t {
  Deleted = 1, JSON = 2, Binary = 3, String = 4, Embed = 5, Format = 6, Type = 7, Any = 8, Doc = 9,
};

// Type references of Type content.
enum class TypeRef : uint64_t {
  Array = 0, Map = 1, Text = 2, XmlElement = 3, XmlFragment = 4, XmlHook = 5, XmlText = 6,
};

struct Content {
  ContentKind kind = ContentKind::Deleted;
  uint64_t deleted = 0;             // Deleted: its length
  std::vector<std::string> parts;   // JSON: the texts; Any: each value's encoded bytes
  std::string text;                 // String, Embed (JSON), Format (key), Type (node name), Doc (guid), Binary
  std::string extra;                // Format: the JSON value; Doc: the encoded options
  uint64_t typeRef = 0;             // Type
};

enum class StructKind : uint8_t { GC, Skip, Item };

struct Struct {
  StructKind kind = StructKind::Item;
  ID id;
  uint64_t length = 0;
  // Items only.
  uint8_t info = 0;  // the flag bits of the wire form (content kind in the low five)
  std::optional<ID> origin;
  std::optional<ID> rightOrigin;
  std::optional<std::string> parentKey;  // a root type's name
  std::optional<ID> parentItem;          // the item of the parent type
  std::optional<std::string> parentSub;  // the map key
  Content content;
};

struct DeleteRange {
  uint64_t clock = 0;
  uint64_t len = 0;
};

struct ClientStructs {
  uint64_t client = 0;
  std::vector<Struct> structs;  // consecutive clocks from the first one's
};

struct Update {
  std::vector<ClientStructs> clients;                             // in wire order
  std::vector<std::pair<uint64_t, std::vector<DeleteRange>>> deletes;  // in wire order
};

// Client -> the next clock the holder expects from it.
using StateVector = std::map<uint64_t, uint64_t>;

Result<Update> Decode(std::string_view data);
std::string Encode(const Update& u);

// Decodes and reports the first fault, if any.
Error Validate(std::string_view data);

// The clocks an update covers without a gap from 0, per client; Skips and
// gaps end the count of their client.
Result<StateVector> StateVectorOf(std::string_view update);
std::string EncodeStateVector(const StateVector& sv);
Result<StateVector> DecodeStateVector(std::string_view data);

// One update holding everything the given ones hold. One update is returned
// unchanged (once validated); none gives the empty update.
Result<std::string> Merge(const std::vector<std::string_view>& updates);

// The part of `update` that a holder of `sv` lacks, with the whole delete set.
Result<std::string> Diff(std::string_view update, const StateVector& sv);

// An update without structs whose delete set covers every struct of `update`.
Result<std::string> DeleteAll(std::string_view update);

// The update of no change.
std::string EmptyUpdate();

// An attribute value written as "any".
using AnyValue = std::variant<int64_t, std::string>;

// Writes new items of one client from clock 0: XML elements with
// attributes, XML text with formatted runs. Each item's left origin is the
// last id of the item before it on its level (none for the first), its
// parent is named only when it has no origin.
class Writer {
 public:
  explicit Writer(uint64_t client) : client_(client) {}

  // The parent of a first child: a root type by name or a type's item.
  struct Parent {
    std::string root;
    std::optional<ID> item;
  };

  ID Element(const Parent& parent, std::optional<ID> left, std::string_view nodeName);
  ID XmlText(const Parent& parent, std::optional<ID> left);
  void Attribute(ID element, std::string_view name, const AnyValue& value);
  // Runs inside a text item; each returns the last id written.
  ID Format(ID text, std::optional<ID> left, std::string_view key, std::string_view jsonValue);
  ID String(ID text, std::optional<ID> left, std::string_view utf8);

  std::string Encode() const;

 private:
  ID add(const Parent& parent, std::optional<ID> left, std::optional<std::string> sub, Content content,
         uint64_t length);
  uint64_t client_;
  uint64_t clock_ = 0;
  std::vector<Struct> structs_;
};

// The number of UTF-16 units of valid UTF-8 text.
uint64_t UTF16Length(std::string_view utf8);

}  // namespace daze::yjs
