// Whether the AI connector is switched on: asked by the connector gateway
// before any login, outside the API chain.
#include "base/core/errors.h"
#include "domains/organisation/organisation.h"
#include "frame/frame.h"
#include "frame/answers.h"

namespace daze::organisation {

namespace {

// The settings row's connector switch; false while the row does not exist.
Result<bool> mcpEnabled(const Context& ctx, const dbx::Handle& q) {
  auto row = orgsettings::SettingsRow(ctx, q.db());
  if (!row.ok()) {
    if (Is(row.error(), ErrNoRows)) return false;
    return row.error();
  }
  return row->McpEnabled;
}

apigen::Reply mcpStatusReply(const Context& ctx, const dbx::Handle& q) {
  auto enabled = mcpEnabled(ctx, q);
  if (!enabled.ok()) return frame::answer(problem::Internal(enabled.error()));
  return frame::reply<apigen::GetMCPStatus200JSONResponse>(apigen::MCPStatus{.Enabled = *enabled});
}

}  // namespace

apigen::Reply API::GetMCPStatus(const Context& ctx, apigen::GetMCPStatusRequestObject&) {
  return mcpStatusReply(ctx, srv_.Q);
}

http::Handler MCPStatusHandler(dbx::Pool& pool) {
  return [q = dbx::Handle(pool)](http::ResponseWriter& w, http::Request& req) {
    if (req.method != "GET") {
      w.header().Set("Allow", "GET");
      w.WriteHeader(405);
      return;
    }
    apigen::Reply r = mcpStatusReply(req.ctx, q);
    (void)r.response()->Visit(w);  // a failed write has nobody left to tell
  };
}

}  // namespace daze::organisation
