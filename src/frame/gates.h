// The access gates of the operations: the gate record of each operation
// from its contract annotation, the table of them, and the resource gates
// with their checks. The gate middleware of the frame (Frame::gateMiddleware)
// and the transport's body gate evaluate them.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/apigen/runtime.h"
#include "api/auth/auth.h"
#include "base/core/context.h"
#include "frame/frame.h"
#include "net/http/http.h"

namespace daze::frame {

// ---------------------------------------------------------------------------
// Gates

// The resource gates and narrowings by id; the names are the contract's.
enum class resourceGateID : int {
  blockCapability = 0,
  contactsSharing = 1,
  documentIDCapability = 2,
  partyKindCapability = 3,
  voiceActionWrite = 4,
  voiceScopeCreate = 5,
  voiceSessionRead = 6,
  voiceSessionWrite = 7,
  partyKindNarrowing = 8,
  searchTypeNarrowing = 9,
};
// The id of a contract name, or nullopt.
std::optional<resourceGateID> resourceGateByName(std::string_view name);

// The access rule of one operation. Narrows is never evaluated: the
// operation leaves out rows of switched-off modules instead of refusing.
struct gate {
  bool Public = false;
  bool Administrator = false;
  auth::Claim Claim;  // none when domain and level are empty
  std::string Capability;
  std::vector<resourceGateID> Resource;
  std::vector<resourceGateID> Narrows;
  bool operator==(const gate&) const = default;
};
// The record of a contract annotation (x-nuv-gate). The generator admits
// only known names; an unknown one stops the process.
gate gateFromAnnotation(const apigen::Gate& g);

// Operation id to gate record; filled once, read without locks.
class GateTable {
 public:
  GateTable() = default;
  explicit GateTable(std::map<std::string, gate, std::less<>> records) : records_(std::move(records)) {}
  // The records of the operations' annotations.
  static GateTable FromOperations(std::span<const apigen::Operation* const> ops);
  const gate* Find(std::string_view operation) const;
  size_t size() const { return records_.size(); }

 private:
  std::map<std::string, gate, std::less<>> records_;
};
// The table of the shipped contract, built on first use.
const GateTable& Gates();

// What a resource gate looks at: the operation, the HTTP request (its path
// values) and the adapter's request object (typed parameters, decoded body).
struct gateRequest {
  std::string_view Operation;
  const http::Request* HTTP = nullptr;
  apigen::RequestObject* Request = nullptr;
  // The context the operation runs with when the gate lets it pass (the
  // request's, with what a resource gate adds).
  Context* Handed = nullptr;

  // The first non-empty path value among the names, or "".
  std::string pathValue(std::initializer_list<std::string_view> names) const;
};

using resourceGateFunc = problem::Refusal (*)(const Context& ctx, Frame& s, const gateRequest& r);

struct resourceGateEntry {
  resourceGateID ID;
  resourceGateFunc Check = nullptr;
};

// One entry per resource gate id 0 to 7, in id order.
using resourceGateSet = std::span<const resourceGateEntry>;
// The set the server evaluates.
resourceGateSet resourceGates();
// The entry of ids 0 to 7; an empty entry (no check) for any other.
resourceGateEntry byID(resourceGateSet set, resourceGateID id);
// The first id whose entry is missing, serves another id or has no check,
// as "resource gate %d is bound to %d" (0 when it has no check); "" when
// every id 0 to 7 is bound.
std::string bindingFault(resourceGateSet set);
// bindingFault, stopping the process on a fault. Runs while the package
// initialises.
bool mustBindAll(resourceGateSet set);

problem::Refusal gateBlockCapability(const Context& ctx, Frame& s, const gateRequest& r);
problem::Refusal gateContactsSharing(const Context& ctx, Frame& s, const gateRequest& r);
problem::Refusal gateDocumentIDCapability(const Context& ctx, Frame& s, const gateRequest& r);
problem::Refusal gatePartyKindCapability(const Context& ctx, Frame& s, const gateRequest& r);
// The module capability of a party kind of the address book: "companies",
// "contacts" or "employees"; "" for any other kind.
std::string_view partyKindCapability(std::string_view kind);
problem::Refusal gateVoiceActionWrite(const Context& ctx, Frame& s, const gateRequest& r);
problem::Refusal gateVoiceScopeCreate(const Context& ctx, Frame& s, const gateRequest& r);
problem::Refusal gateVoiceSessionRead(const Context& ctx, Frame& s, const gateRequest& r);
problem::Refusal gateVoiceSessionWrite(const Context& ctx, Frame& s, const gateRequest& r);

}  // namespace daze::frame
