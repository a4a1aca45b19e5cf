// The mappings of stored rows to the API records that several operations
// answer (companies, contacts, party photos, the organisation settings), and
// the window of a paged list. Included by operation files only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apigen/api.h"
#include "appsettings/appsettings.h"
#include "core/text.h"
#include "db/queries.h"
#include "handlers/helpers.h"
#include "problem/problem.h"

namespace daze::handlers {

// An operation's answers: its response record with the body, or a problem.
template <class Response, class Body>
apigen::Reply reply(Body body) {
  Response r;
  r.Body = std::move(body);
  return r;
}
inline apigen::Reply answer(problem::Problem p) { return apigen::ProblemResponse(std::move(p)); }

// The photo of a party: none unless digest, width and height are all set;
// source and crop only when all five of their columns are set.
std::optional<apigen::Photo> partyPhotoDetail(const std::optional<std::string>& sha, std::optional<int64_t> width,
                                              std::optional<int64_t> height, std::optional<int64_t> source_width,
                                              std::optional<int64_t> source_height, std::optional<int64_t> crop_x,
                                              std::optional<int64_t> crop_y, std::optional<int64_t> crop_size);

apigen::Company companyToAPI(const db::CompanyView& v);
apigen::Contact contactToAPI(const db::ContactView& v);

// The stored profile as the API answers it; `mcp_url` is the connector
// address of the configuration (null when empty).
apigen::OrgSettings orgSettingsToAPI(const appsettings::OrganizationSettings& s, std::string_view mcp_url);

// limit and offset of a list: 50 when absent or below 1, at most 500; a
// negative offset is 0.
struct listWindow {
  int64_t Limit = 50;
  int64_t Offset = 0;
};
listWindow windowOf(const std::optional<int64_t>& limit, const std::optional<int64_t>& offset);

// A page of a list (items, limit, offset, total) as the response, or its
// problem.
template <class Response, class Item>
apigen::Reply pageReply(Page<Item> page, const listWindow& w) {
  if (page.Failed) return answer(std::move(page.Problem));
  Response r;
  r.Body.Items = std::move(page.Items);
  r.Body.Limit = w.Limit;
  r.Body.Offset = w.Offset;
  r.Body.Total = page.Total;
  return r;
}

// Absent, or nothing but white space.
bool blankText(const std::optional<std::string>& s);
// Whether the text is a UUID; a path id that is none names no record.
bool isUUID(std::string_view s);

// The save time of a version-checked write: now, but always at least one
// microsecond (the column's precision) after the expected version, so the
// stored version moves even when the clock lags behind it.
SysTime versionSaveTime(SysTime expected);

}  // namespace daze::handlers
