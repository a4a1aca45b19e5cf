// The whole API chain over HTTP in process: a fresh migrated database per
// test, the server built from a configuration, and development-mode
// authentication acting as `actor` (none: the synthetic administrator
// without an employee).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "api/auth/auth.h"
#include "assembly/assembly.h"
#include "base/ids/ids.h"
#include "base/json/json.h"
#include "config/conf/binder.h"
#include "config/orgsettings/orgsettings.h"
#include "data/blob/blob.h"
#include "data/dbx/dbx.h"
#include "frame/chain.h"
#include "frame/frame.h"
#include "frame/server.h"
#include "net/http/http.h"
#include "testlib/answercheck.h"
#include "testlib/dbtest.h"

namespace daze::frame::test {

// A response with its body parsed (null when it is no JSON).
struct Answer {
  int status = 0;
  json::Value body;
  std::string location;  // the Location header
  std::string code() const { return std::string(body.Get("code").string_or("")); }
  std::string detail() const { return std::string(body.Get("detail").string_or("")); }
  // "<status> <detail>", the detail only for problems.
  std::string brief() const { return std::to_string(status) + (status >= 400 ? " " + detail() : ""); }
};

class APITest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    auto pool = dbtest::OpenPool(*db_);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    pool_ = std::move(*pool);
    Build(conf::Defaults<processconfig::Config>());
  }

  void Build(processconfig::Config cfg) {
    chain_ = nullptr;
    server_ = assembly::NewWithOptions(*pool_, "off", blob::Store(blobs_.empty() ? "blobs" : blobs_), std::move(cfg));
    chain_ = auth::OffMiddlewareFor([this](const Context&) { return actor; },
                                    auth::Principal{})(HandlerForServer(*server_));
  }
  void TearDown() override {
    if (!blobs_.empty()) std::filesystem::remove_all(blobs_);
  }
  // Rebuilds the server over a blob store in a fresh temporary directory,
  // removed after the test.
  void UseTemporaryBlobs() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "daze-blobs-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    blobs_ = tmpl;
    Build(conf::Defaults<processconfig::Config>());
  }

  Answer Call(std::string method, std::string_view target, std::string body = "",
              std::initializer_list<std::pair<std::string, std::string>> headers = {}) {
    return CallThrough([this](http::Request& r) { return Serve(r); }, std::move(method), target, std::move(body),
                       headers);
  }
  // The request with a JSON body through `serve`.
  static Answer CallThrough(const std::function<http::Response(http::Request&)>& serve, std::string method,
                            std::string_view target, std::string body = "",
                            std::initializer_list<std::pair<std::string, std::string>> headers = {}) {
    auto r = http::Request::Make(std::move(method), target);
    EXPECT_TRUE(r.ok()) << target;
    if (!r.ok()) return {};
    if (!body.empty()) {
      r->headers.Set("Content-Type", "application/json");
      r->body = http::Body(std::move(body));
    }
    for (const auto& [k, v] : headers) r->headers.Set(k, v);
    http::Response res = serve(*r);
    Answer a{.status = res.status, .location = std::string(res.headers.Get("Location"))};
    if (auto v = json::Parse(res.body); v.ok()) a.body = std::move(*v);
    return a;
  }

  // The request with the body and headers exactly as given.
  http::Response Raw(std::string method, std::string_view target, std::string body = "",
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
    auto r = http::Request::Make(std::move(method), target);
    EXPECT_TRUE(r.ok()) << target;
    if (!r.ok()) return {};
    if (!body.empty()) r->body = http::Body(std::move(body));
    for (const auto& [k, v] : headers) r->headers.Set(k, v);
    return Serve(*r);
  }
  // Every answer is checked against the response the contract declares for
  // its status; a mismatch fails the test that made the request.
  http::Response Serve(http::Request& r) { return ServeThrough(chain_, r); }
  static http::Response ServeThrough(const http::Handler& chain, http::Request& r) {
    http::Recorder rec;
    chain(rec, r);
    http::Response res = rec.response();
    if (std::string m = answercheck::Mismatch(r, res); !m.empty()) ADD_FAILURE() << "answer against the contract: " << m;
    return res;
  }
  static Answer Parsed(const http::Response& res) {
    Answer a{.status = res.status};
    if (auto v = json::Parse(res.body); v.ok()) a.body = std::move(*v);
    return a;
  }

  // Each writer on a thread of its own, all released together.
  static void Together(const std::vector<std::function<void()>>& writers) {
    std::barrier start(static_cast<std::ptrdiff_t>(writers.size()));
    std::vector<std::thread> threads;
    threads.reserve(writers.size());
    for (const auto& w : writers) {
      threads.emplace_back([&start, &w] {
        start.arrive_and_wait();
        w();
      });
    }
    for (std::thread& t : threads) t.join();
  }

  // A single value of the database.
  std::string Scalar(const std::string& sql) { return ScalarOf(*pool_, sql); }
  void Exec(const std::string& sql) { ExecOn(*pool_, sql); }
  static std::string ScalarOf(dbx::Pool& pool, const std::string& sql) {
    dbx::Row row = pool.QueryRow(Context::Background(), sql, {});
    EXPECT_FALSE(row.Err()) << row.Err().message() << "\n" << sql;
    return row.Err() ? "" : std::string(row.rows().Value(0));
  }
  static void ExecOn(dbx::Pool& pool, const std::string& sql) {
    auto n = pool.Exec(Context::Background(), sql);
    ASSERT_TRUE(n.ok()) << n.error().message() << "\n" << sql;
  }

  // An employee whose person has the last name; its id.
  std::string NewEmployee(const std::string& last) {
    const std::string person = ids::New(), employee = ids::New();
    Exec("INSERT INTO contact (id, last_name, created_at, updated_at) VALUES ('" + person + "', '" + last +
         "', now(), now())");
    Exec("INSERT INTO employee (id, contact_id, created_at, updated_at) VALUES ('" + employee + "', '" + person +
         "', now(), now())");
    return employee;
  }
  // Switches on the office's capabilities that invoices need: projects,
  // companies, documents and invoicing.
  void EnableInvoicing() {
    Answer on = Call("PUT", "/v1/org/config",
                     R"({"capabilities":{"projects":true,"companies":true,"documents":true,"invoicing":true}})");
    ASSERT_EQ(on.status, 200) << on.detail();
  }
  // The firm's particulars that issuing an invoice asks for, and `more`.
  void SetIssuer(orgsettings::SettingsMap more = {}) {
    more.insert({{"org.name", "Muster Bau GmbH"},
                 {"org.vat_id", "ATU12345678"},
                 {"org.street", "Hauptstraße 1"},
                 {"org.postal_code", "1010"},
                 {"org.city", "Wien"},
                 {"org.country", "Österreich"},
                 {"org.iban", "AT611904300234573201"},
                 {"org.bic", "BKAUATWW"}});
    auto settings = orgsettings::UpsertMap(Context::Background(), dbx::Handle(*pool_), more);
    ASSERT_TRUE(settings.ok()) << settings.error().message();
  }
  // The modules invoices need (projects, companies, documents, invoicing)
  // turned on, and the issuer's particulars with `more` (SetIssuer).
  void InvoicingOn(orgsettings::SettingsMap more = {}) {
    EnableInvoicing();
    if (HasFatalFailure()) return;
    SetIssuer(std::move(more));
  }
  // An open invoice of the project to a new company "Kunde GmbH" without
  // address, subject "Rohbau", one line of 100.00 without VAT; the answer.
  Answer NewInvoice(const std::string& project) {
    Answer company = Call("POST", "/v1/companies", R"({"addressee":{"name":"Kunde GmbH"}})");
    EXPECT_EQ(company.status, 201) << company.detail();
    const std::string company_id(company.body.Get("id").string_or(""));
    return Call("POST", "/v1/invoices",
                R"({"meta":{"language":"de","issueDate":"2025-03-01","projectId":")" + project +
                    R"("},"party":{"recipient":{"companyId":")" + company_id +
                    R"("}},"content":{"subject":"Rohbau"},"terms":{},"billing":{},)"
                    R"("lines":[{"sortOrder":0,"body":"Mauerwerk","amountCents":10000,"vatBp":0}]})");
  }
  // A dispatch of the document for the mail purpose ("rechnung",
  // "protokoll") in `state` with one delivery to kunde@example.at in
  // `delivery_state`, both in their third attempt; its id.
  std::string MailDispatch(const std::string& document, const std::string& purpose, const std::string& state,
                           const std::string& delivery_state) {
    const std::string group = ids::New(), dispatch = ids::New();
    Exec("INSERT INTO mail_send_group (id, subject_kind, subject_id, created_at) VALUES ('" + group +
         "', 'document', '" + document + "', now())");
    Exec("INSERT INTO mail_dispatch (id, send_group_id, subject_kind, subject_id, purpose, variant_key, state, "
         "identity_kind, provider, from_email, subject_line, body_text, message_id, created_at, updated_at, "
         "settled_at) VALUES ('" + dispatch + "', '" + group + "', 'document', '" + document + "', '" + purpose +
         "', '', '" + state + "', 'company', 'smtp', 'office@kern.example', 'Rechnung', 'Text', '<" + dispatch +
         "@mail.invalid>', now(), now(), now())");
    Exec("INSERT INTO mail_delivery (id, dispatch_id, sort_order, recipient_name, recipient_email, state, attempt, "
         "next_attempt_at, last_error, created_at, updated_at) VALUES ('" + ids::New() + "', '" + dispatch +
         "', 0, 'Kunde', 'kunde@example.at', '" + delivery_state + "', 3, now(), 'refused', now(), now())");
    return dispatch;
  }
  // A project of the name created through the API; its id.
  std::string NewProject(const std::string& name) {
    Answer a = Call("POST", "/v1/projects", R"({"name":")" + name + R"("})");
    EXPECT_EQ(a.status, 201) << a.detail();
    return std::string(a.body.Get("id").string_or(""));
  }

  // Reads `target` on a thread of its own while `rounds` saves run here
  // (save(i) for round i, each expected to answer 200), until the saves
  // are done; `mix` tells what of an answer is not wholly one saved version
  // ("" when it is). The first such finding and how many answers had one,
  // "" when none had.
  std::string MixedReads(std::string_view target, int rounds, const std::function<Answer(int)>& save,
                         const std::function<std::string(const json::Value&)>& mix) {
    return MixedReads([&] { return Call("GET", target); }, rounds, save, mix);
  }
  // The same with the read made by `read` (a GET with the caller's headers).
  std::string MixedReads(const std::function<Answer()>& read, int rounds, const std::function<Answer(int)>& save,
                         const std::function<std::string(const json::Value&)>& mix) {
    std::atomic<bool> saving{true};
    std::string first;
    int mixed = 0, reads = 0;
    std::thread reader([&] {
      while (saving.load()) {
        Answer a = read();
        reads++;
        std::string found = a.status == 200 ? mix(a.body) : "status " + std::to_string(a.status);
        if (found.empty()) continue;
        if (mixed++ == 0) first = std::move(found);
      }
    });
    for (int i = 0; i < rounds; i++) {
      Answer a = save(i);
      EXPECT_EQ(a.status, 200) << a.detail();
      if (a.status != 200) break;
    }
    saving.store(false);
    reader.join();
    EXPECT_GT(reads, 0);
    if (mixed == 0) return "";
    return std::to_string(mixed) + " of " + std::to_string(reads) + " answers, first: " + first;
  }

  std::optional<std::string> actor;  // the development-mode employee
  std::string blobs_;                 // the temporary blob store; empty: "blobs"
  std::unique_ptr<pgtest::Database> db_;
  std::unique_ptr<dbx::Pool> pool_;
  std::unique_ptr<assembly::Server> server_;
  http::Handler chain_;
};

// One part of a multipart form: its Content-Disposition value and content.
struct FormPart {
  std::string disposition;
  std::string content;
};

// A value as JSON text (to compare answers and name them in failures).
inline std::string Text(const json::Value& v) { return json::Encode(v).value_or(""); }

// The parts as a multipart/form-data body with the boundary.
inline std::string MultipartBody(std::string_view boundary, const std::vector<FormPart>& parts) {
  std::string out;
  for (const FormPart& p : parts) {
    out += "--" + std::string(boundary) + "\r\nContent-Disposition: " + p.disposition +
           "\r\nContent-Type: application/octet-stream\r\n\r\n" + p.content + "\r\n";
  }
  return out + "--" + std::string(boundary) + "--\r\n";
}

// The chain over a server whose blob store is a fresh temporary directory,
// removed after the test; requests sent as they are.
class BlobAPITest : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    if (HasFatalFailure()) return;
    UseTemporaryBlobs();
  }
};

}  // namespace daze::frame::test
