// The files global: the run's uploaded files as a list, as text and as bytes.
// Each file is read from the source at most once per run.
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "base/core/text.h"
#include "domains/imports/importrun/runner.h"

namespace daze::importrun {
namespace {

// The file name argument; none when it is missing, undefined or empty.
std::optional<std::string> NameOf(std::span<const jsbox::Val> args) {
  if (args.empty() || args[0].empty() || args[0].IsUndefined()) return std::nullopt;
  std::string name = args[0].ToText();
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

const std::string* Runner::Open(std::string_view name, std::string* failure) {
  if (auto it = opened.find(name); it != opened.end()) return &it->second;
  auto bytes = source->Open(ctx, name);
  if (!bytes.ok()) {
    *failure = fmt::format("cannot read {}: {}", Quote(name), bytes.error().message());
    return nullptr;
  }
  return &opened.emplace(std::string(name), std::move(*bytes)).first->second;
}

jsbox::Val Runner::FilesList(jsbox::Interp& in) {
  std::vector<File> list = source->List();
  jsbox::Val out = in.Array(static_cast<uint32_t>(list.size()));
  for (uint32_t i = 0; i < list.size(); ++i) {
    jsbox::Val f = in.Object();
    f.Set("name", in.String(list[i].name));
    f.Set("size", in.Number(static_cast<double>(list[i].size)));
    out.SetAt(i, f);
  }
  return out;
}

jsbox::Val Runner::FilesText(jsbox::Interp& in, std::span<const jsbox::Val> args) {
  auto name = NameOf(args);
  if (!name) return Fail(in, "a file name is required");
  std::string failure;
  const std::string* bytes = Open(*name, &failure);
  if (!bytes) return Fail(in, std::move(failure));
  return in.String(DecodeText(*bytes));
}

jsbox::Val Runner::FilesBytes(jsbox::Interp& in, std::span<const jsbox::Val> args) {
  auto name = NameOf(args);
  if (!name) return Fail(in, "a file name is required");
  std::string failure;
  const std::string* bytes = Open(*name, &failure);
  if (!bytes) return Fail(in, std::move(failure));
  if (!in.Global().Get("Uint8Array").IsFunction()) return Fail(in, "Uint8Array is missing");
  jsbox::Val array = in.Bytes(*bytes);
  if (array.empty()) {
    return Fail(in, fmt::format("cannot hand over {}: the run may not allocate {} more bytes", Quote(*name),
                                bytes->size()));
  }
  return array;
}

}  // namespace daze::importrun
