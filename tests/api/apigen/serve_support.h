// The test contract served end to end: a server whose operations answer
// through one function, the routes mounted on a real router with the API's
// error handlers, and a request helper.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/apigen/runtime.h"
#include "apigen_test/api.h"
#include "net/http/http.h"

namespace daze::apigen::test {

namespace tc = daze::apigen::testcontract;

// Every operation of the test contract runs `handle` with its row and its
// request object; without one it keeps the 501 default.
class TestServer : public tc::StrictServerInterface {
 public:
  std::function<Reply(const Operation&, RequestObject&)> handle;

#define DAZE_TEST_OP(Op)                                                 \
  Reply Op(const Context& ctx, tc::Op##RequestObject& r) override {      \
    if (!handle) return tc::StrictServerInterface::Op(ctx, r);           \
    return handle(tc::ops::Op, r);                                        \
  }
  DAZE_TEST_OP(DownloadWidgetArchive)
  DAZE_TEST_OP(RestoreWidgets)
  DAZE_TEST_OP(GetWidgetConfig)
  DAZE_TEST_OP(ListWidgetsOfKind)
  DAZE_TEST_OP(ListWidgets)
  DAZE_TEST_OP(CreateWidget)
  DAZE_TEST_OP(GetNextWidgetNumber)
  DAZE_TEST_OP(DeleteWidget)
  DAZE_TEST_OP(GetWidget)
  DAZE_TEST_OP(PatchWidget)
  DAZE_TEST_OP(GetWidgetPicture)
  DAZE_TEST_OP(UploadWidgetPicture)
  DAZE_TEST_OP(PlanWidget)
  DAZE_TEST_OP(ReplaceWidgetTags)
#undef DAZE_TEST_OP
};

// The bound values of a request object by its parameter rows:
// "kind=gear top=5 open=- since=- order=-" ("-" for absent, lists in [],
// UUIDs canonical).
std::string DumpParams(const Operation& op, RequestObject& ro);

struct Call {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool body_in_file = false;  // the body as the transport keeps large uploads
};

// Serves one request through `h` into a recorder.
http::Response Send(const http::Handler& h, const Call& c);
// What a response object writes; a failed write is a test failure.
http::Response Written(Reply& reply);
// Expects what a response object writes: status, content type, body and
// these headers among others; gives the written response for further checks.
http::Response ExpectWritten(Reply& reply, int status, const std::string& content_type, const std::string& body,
                             const std::vector<std::pair<std::string, std::string>>& headers = {});
// The "detail" of a problem body, or the whole body when it is none.
std::string Detail(const http::Response& r);

}  // namespace daze::apigen::test
