// The archive's format: names, slug, fingerprint, manifest and the list of
// archived tables.
#include <algorithm>
#include <ctime>

#include "base/core/text.h"
#include "base/json/json.h"
#include "base/json/writer.h"
#include "domains/tenantbackup/backup/internal.h"

namespace daze::backup {
namespace {

constexpr std::string_view kManifestName = "manifest.json";
// A manifest is a few kilobytes; anything far larger is not one.
constexpr uint64_t kManifestLimit = 1 << 20;

// The host part of "host:port" or "[v6]:port"; nullopt when the text does
// not split that way.
std::optional<std::string_view> HostOfHostPort(std::string_view s) {
  if (!s.empty() && s.front() == '[') {
    size_t end = s.find(']');
    if (end == std::string_view::npos || end + 1 >= s.size() || s[end + 1] != ':') return std::nullopt;
    std::string_view host = s.substr(1, end - 1);
    std::string_view port = s.substr(end + 2);
    if (port.find(':') != std::string_view::npos || host.find_first_of("[]") != std::string_view::npos) {
      return std::nullopt;
    }
    return host;
  }
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = s.substr(0, colon);
  if (host.find(':') != std::string_view::npos || host.find_first_of("[]") != std::string_view::npos) {
    return std::nullopt;
  }
  if (s.substr(colon + 1).find_first_of("[]") != std::string_view::npos) return std::nullopt;
  return host;
}

std::string JsonString(std::string_view s) {
  std::string out;
  json::Writer(&out).String(s);
  return out;
}

void AppendCounts(std::string& out, std::string_view key, const std::map<std::string, int64_t>& m) {
  out += fmt::format("  {}: ", JsonString(key));
  if (m.empty()) {
    out += "{},\n";
    return;
  }
  out += "{\n";
  size_t i = 0;
  for (const auto& [k, v] : m) {
    out += fmt::format("    {}: {}{}\n", JsonString(k), v, ++i < m.size() ? "," : "");
  }
  out += "  },\n";
}

Error Int(const json::Value& obj, std::string_view key, int64_t* out) {
  const json::Value* v = obj.Find(key);
  if (!v || v->is_null()) return {};
  auto n = v->as_int64();
  if (!n) return Errorf("{} is not an integer", key);
  *out = *n;
  return {};
}

Error Text(const json::Value& obj, std::string_view key, std::string* out) {
  const json::Value* v = obj.Find(key);
  if (!v || v->is_null()) return {};
  const std::string* s = v->as_string();
  if (!s) return Errorf("{} is not a string", key);
  *out = *s;
  return {};
}

Error Counts(const json::Value& obj, std::string_view key, std::map<std::string, int64_t>* out) {
  const json::Value* v = obj.Find(key);
  if (!v || v->is_null()) return {};
  const json::Object* o = v->as_object();
  if (!o) return Errorf("{} is not an object", key);
  for (const json::Member& m : *o) {
    auto n = m.value.as_int64();
    if (!n) return Errorf("{}.{} is not an integer", key, m.key);
    (*out)[m.key] = *n;
  }
  return {};
}

Error Decode(const json::Value& v, Manifest* m) {
  if (!v.is_object()) return Errorf("a manifest is an object, not {}", v.kind_name());
  DAZE_RETURN_IF_ERROR(Int(v, "format_version", &m->FormatVersion));
  DAZE_RETURN_IF_ERROR(Text(v, "tenant_slug", &m->TenantSlug));
  DAZE_RETURN_IF_ERROR(Int(v, "created_at", &m->CreatedAt));
  DAZE_RETURN_IF_ERROR(Int(v, "goose_version", &m->GooseVersion));
  DAZE_RETURN_IF_ERROR(Int(v, "pg_major", &m->PGMajor));
  if (const json::Value* p = v.Find("payloads"); p && !p->is_null()) {
    const json::Array* a = p->as_array();
    if (!a) return Error::New("payloads is not a list");
    for (const json::Value& e : *a) {
      const std::string* s = e.as_string();
      if (!s) return Error::New("payloads holds a value that is not a string");
      m->Payloads.push_back(*s);
    }
  }
  DAZE_RETURN_IF_ERROR(Text(v, "binary_version", &m->BinaryVersion));
  DAZE_RETURN_IF_ERROR(Counts(v, "table_counts", &m->TableCounts));
  DAZE_RETURN_IF_ERROR(Counts(v, "sequences", &m->Sequences));
  DAZE_RETURN_IF_ERROR(Int(v, "audit_max_seq", &m->AuditMaxSeq));
  DAZE_RETURN_IF_ERROR(Int(v, "active_employees", &m->ActiveEmployees));
  DAZE_RETURN_IF_ERROR(Int(v, "issued_documents", &m->IssuedDocuments));
  DAZE_RETURN_IF_ERROR(Int(v, "blobs_referenced", &m->BlobsReferenced));
  DAZE_RETURN_IF_ERROR(Int(v, "blobs_missing", &m->BlobsMissing));
  DAZE_RETURN_IF_ERROR(Text(v, "secret_key_fingerprint", &m->SecretKeyFingerprint));
  return {};
}

}  // namespace

bool Manifest::HasPayload(std::string_view name) const {
  return std::find(Payloads.begin(), Payloads.end(), name) != Payloads.end();
}

std::string ArchiveName(std::string_view slug, std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("nuv-{}-{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}Z.zip", slug, tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string SlugFromHost(std::string_view host) {
  std::string lower = ToLowerASCII(TrimSpace(host));
  std::string_view s = lower;
  if (auto h = HostOfHostPort(s)) s = *h;
  s = s.substr(0, s.find('.'));
  std::string out;
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') out.push_back(c);
  }
  return out.empty() ? "tenant" : out;
}

std::string keyFingerprint(std::string_view key) {
  std::string_view k = TrimSpace(key);
  if (k.empty()) return "";
  return blob::Sha256Hex(k).substr(0, 8);
}

std::string marshalManifest(const Manifest& m) {
  std::string out = "{\n";
  out += fmt::format("  \"format_version\": {},\n", m.FormatVersion);
  out += fmt::format("  \"tenant_slug\": {},\n", JsonString(m.TenantSlug));
  out += fmt::format("  \"created_at\": {},\n", m.CreatedAt);
  out += fmt::format("  \"goose_version\": {},\n", m.GooseVersion);
  out += fmt::format("  \"pg_major\": {},\n", m.PGMajor);
  if (m.Payloads.empty()) {
    out += "  \"payloads\": [],\n";
  } else {
    out += "  \"payloads\": [\n";
    for (size_t i = 0; i < m.Payloads.size(); ++i) {
      out += fmt::format("    {}{}\n", JsonString(m.Payloads[i]), i + 1 < m.Payloads.size() ? "," : "");
    }
    out += "  ],\n";
  }
  out += fmt::format("  \"binary_version\": {},\n", JsonString(m.BinaryVersion));
  AppendCounts(out, "table_counts", m.TableCounts);
  AppendCounts(out, "sequences", m.Sequences);
  out += fmt::format("  \"audit_max_seq\": {},\n", m.AuditMaxSeq);
  out += fmt::format("  \"active_employees\": {},\n", m.ActiveEmployees);
  out += fmt::format("  \"issued_documents\": {},\n", m.IssuedDocuments);
  out += fmt::format("  \"blobs_referenced\": {},\n", m.BlobsReferenced);
  out += fmt::format("  \"blobs_missing\": {},\n", m.BlobsMissing);
  out += fmt::format("  \"secret_key_fingerprint\": {}\n", JsonString(m.SecretKeyFingerprint));
  out += "}\n";
  return out;
}

Error unfitWhenBad(const Error& e) {
  if (Is(e, zipx::ErrBadArchive)) return unfit("{}", e.message());
  return e;
}

Result<Manifest> readManifestEntry(const zipx::Reader& archive) {
  if (archive.Count() == 0) return unfit("archive is empty");
  Result<zipx::EntryInfo> first = archive.Stat(0);
  if (!first.ok()) return unfitWhenBad(first.error());
  if (first->name != kManifestName) {
    return unfit("archive starts with {}, want {}", Quote(first->name), kManifestName);
  }
  Result<std::string> text = archive.ReadAll(0, kManifestLimit);
  if (!text.ok()) return unfitWhenBad(Wrapf(text.error(), "read {}", kManifestName));
  Result<json::Value> v = json::Parse(*text);
  if (!v.ok()) return unfit("parse {}: {}", kManifestName, v.error().message());
  Manifest m;
  if (Error e = Decode(*v, &m)) return unfit("parse {}: {}", kManifestName, e.message());
  return m;
}

Result<std::vector<std::string>> archiveTables(const Context& ctx, dbx::DBTX& q) {
  DAZE_ASSIGN_OR_RETURN(dbx::Rows rows,
                        q.Query(ctx,
                                "SELECT table_name FROM information_schema.tables "
                                "WHERE table_schema = 'public' AND table_type = 'BASE TABLE' ORDER BY table_name"));
  std::vector<std::string> out;
  while (rows.Next()) {
    std::string name(rows.Value(0));
    if (name == "goose_db_version" || name == "schema_definition" || name.starts_with("river_")) continue;
    out.push_back(std::move(name));
  }
  // Byte order, whatever the database's collation.
  std::sort(out.begin(), out.end());
  return out;
}

std::string quoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string quoteIdents(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += quoteIdent(n);
  }
  return out;
}

std::string blobEntryName(std::string_view digest) {
  if (digest.size() < 2) return fmt::format("blobs/{}", digest);
  return fmt::format("blobs/{}/{}", digest.substr(0, 2), digest);
}

}  // namespace daze::backup
