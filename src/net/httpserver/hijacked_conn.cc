// Reads and writes of a taken-over connection posted to its I/O thread and bounded
// by the caller's Context, and its close.
#include "net/httpserver/hijacked_conn.h"

#include <future>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "net/httpserver/conn.h"
#include "net/httpserver/wire.h"

namespace daze::httpserver {

Result<size_t> HijackedConn::Read(const Context& ctx, char* buf, size_t n) {
  if (n == 0) return size_t{0};
  auto done = std::make_shared<std::promise<std::pair<beast::error_code, size_t>>>();
  auto fut = done->get_future();
  auto c = c_;
  net::post(c->stream.get_executor(), [c, buf, n, done] {
    if (c->buf.size() > 0) {
      size_t k = net::buffer_copy(net::buffer(buf, n), c->buf.data());
      c->buf.consume(k);
      done->set_value({beast::error_code(), k});
      return;
    }
    c->stream.expires_never();
    c->stream.async_read_some(net::buffer(buf, n), [done](beast::error_code ec, size_t k) {
      done->set_value({ec, k});
    });
  });
  auto reg = ctx.OnCancel([c](const Error&) { net::post(c->stream.get_executor(), [c] { c->stream.cancel(); }); });
  auto [ec, k] = fut.get();
  if (ctx.Done()) return ctx.Err();
  if (ec == net::error::eof) return size_t{0};
  if (ec) return Errorf("http: read: {}", ec.message());
  return k;
}

Error HijackedConn::Write(const Context& ctx, std::string_view data) {
  auto done = std::make_shared<std::promise<beast::error_code>>();
  auto fut = done->get_future();
  auto c = c_;
  net::post(c->stream.get_executor(), [c, data, done] {
    c->stream.expires_never();
    net::async_write(c->stream, net::buffer(data.data(), data.size()),
                     [done](beast::error_code ec, size_t) { done->set_value(ec); });
  });
  auto reg = ctx.OnCancel([c](const Error&) { net::post(c->stream.get_executor(), [c] { c->stream.cancel(); }); });
  beast::error_code ec = fut.get();
  if (ctx.Done()) return ctx.Err();
  if (ec) return WriteFailed(ec);
  return {};
}

void HijackedConn::Close() {
  if (closed_.exchange(true)) return;
  auto c = c_;
  net::post(c->stream.get_executor(), [c] { c->Close(); });
}

}  // namespace daze::httpserver
