// The test address index built once from the streets table with fixed meta values, and
// the private directories that take index files and are removed with the object.
#include "testlib/addressfixture.h"
#include "testlib/testpaths.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace daze::addresstest {

const addrindex::MetaValues& FixtureMeta() {
  // Built on the first call and kept until the process ends, so the returned reference stays valid
  // for every test.
  static const addrindex::MetaValues meta = {
      {"attribution", "Test streets, hand-written"},
      {"built_at", "2026-12-01T00:00:00Z"},
      {"source.streets.version", "2026-11"},
      {"source.places.version", "3"},
  };
  return meta;
}

const std::string& FixtureTable() {
  static const std::string table = [] {
    std::ifstream in(testpaths::Source("tests/testlib/address/streets.tsv"), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  return table;
}

const std::string& FixtureIndex() {
  static const std::string bytes = [] {
    auto b = addrindex::Build(FixtureTable(), FixtureMeta());
    // A failed build throws out of the initializer, which leaves the static unset, so the next
    // call tries the build again.
    if (!b) throw std::runtime_error("address fixture: " + b.error().message());
    return *b;
  }();
  return bytes;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "daze-address-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the real
  // path is known only after it returns.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(std::string_view name, std::string_view bytes) const {
  std::filesystem::path p = path_ / name;
  // An existing file of that name is replaced. The stream closes on return, so the bytes are
  // flushed before the caller uses the path.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p.string();
}

}  // namespace daze::addresstest
