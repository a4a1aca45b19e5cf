// Internal to this package: the parser that reads one request within its
// limits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/beast/http/basic_parser.hpp>

#include "net/http/http.h"
#include "net/httpserver/asio.h"
#include "net/httpserver/body_budget.h"
#include "net/httpserver/server.h"

namespace daze::httpserver {

// An unlinked file in `temp_dir` (empty: $TMPDIR, else /tmp) for a body or
// an answer's bytes; -1 on failure.
int OpenTempFile(std::string_view temp_dir);

// The refusal of a spooled body that would leave too little free space:
// answered 413 with a detail of its own.
inline constexpr int kNoSpace = 4130;

// The request parser: keeps the start line and the fields within their
// limits as they arrive and writes the body to memory (drawn from the
// budget) or, past memory_body bytes or when the limit spools it, to a
// temporary file. A callback that refuses the request sets `refusal` to the
// status to answer.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  struct Limits {
    uint32_t max_fields;
    uint64_t memory_body;
    std::shared_ptr<BodyBudget> budget;
    std::string_view temp_dir;
    std::shared_ptr<SpoolReserve> reserve;
  };
  explicit RequestParser(Limits limits) : lim_(std::move(limits)) { res_.budget = lim_.budget; }
  ~RequestParser() override;

  int refusal = 0;
  std::string method, target;
  int version = 11;
  http::Headers headers;
  bool cut_done = false;  // the body reached a cutting limit

  // Prepares for the body once the header is accepted; false with
  // `refusal` set when it cannot be held.
  bool StartBody(BodyLimit limit);

  http::Body TakeBody();

 private:
  void Fail(beast::error_code& ec, int status);
  bool Reserve(uint64_t total);
  // Whether n more bytes in the file leave the limit's free space, counted
  // against the process's ledger of spooled bodies: room is promised ahead
  // (the declared length at once, else up to kSpaceRecheck), so another
  // body cannot count the same free bytes. A file system that cannot tell
  // is not held against the body (a failed write answers 500).
  bool SpaceFor(uint64_t n);
  // Written bytes are counted by the file system itself.
  void Wrote(uint64_t n);
  // The body is complete or dropped: what it was promised beyond its bytes
  // goes back.
  void SettleRest();
  bool Spill();
  size_t Append(beast::string_view piece, beast::error_code& ec);

  void on_request_impl(bhttp::verb, beast::string_view m, beast::string_view t, int v,
                       beast::error_code& ec) override;
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override;
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value,
                     beast::error_code& ec) override;
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  size_t on_body_impl(beast::string_view body, beast::error_code& ec) override { return Append(body, ec); }
  void on_chunk_header_impl(std::uint64_t size, beast::string_view, beast::error_code&) override {
    if (size == 0) in_trailer_ = true;
  }
  size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) override {
    return Append(body, ec);
  }
  void on_finish_impl(beast::error_code&) override {}

  Limits lim_;
  BodyLimit limit_;
  Reservation res_;
  std::string mem_;
  int fd_ = -1;
  uint64_t got_ = 0;
  uint64_t body_end_ = UINT64_MAX;  // the declared length
  uint64_t claimed_ = 0;  // bytes of the body promised by the ledger (as counted by got_)
  bool in_trailer_ = false;
  uint32_t trailer_fields_ = 0;
};

}  // namespace daze::httpserver
