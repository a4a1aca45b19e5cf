// Audit log: the changes the database's triggers record on the firm's
// records (employees, contacts, companies, projects, documents, protocols
// and their items, text blocks), as administrators read them: newest first,
// filtered by table, row, actor, operation and time, each change rendered
// for people (values as text, a block body as plain text with a word diff).
//
// This folder holds the operation adapter of the contract's part "audit";
// the entries themselves are written by the database, never here.
//
//   srv.AttachAdapter<auditlog::API>();  // as auditlog::Attach does
#pragma once

#include "api/apigen/parts/audit.h"
#include "frame/frame.h"

namespace daze::auditlog {

// The reading of the audit log over the frame's pool.
class API final : public apigen::AuditServer {
 public:
  explicit API(frame::Frame& srv) : srv_(srv) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_AUDIT_OPERATIONS  // entries.cc

 private:
  frame::Frame& srv_;
};

// Serves the part "audit" on the server with an API that the server keeps.
void Attach(frame::Frame& srv);

}  // namespace daze::auditlog
