// The invoices the writer tests share, and the checks of a written document: the schema
// through xmllint, the business rules through Saxon and its SVRL reports.
#include "fixtures.h"

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "base/core/context.h"
#include "sandbox/proc/proc.h"
#include "testlib/testpaths.h"

extern char** environ;

namespace daze::einvoice::testing {

namespace {

Party Seller() {
  return {
      .Name = "Haustechnik Berger GmbH",
      .Street = "Linzer Straße 12",
      .PostalCode = "4020",
      .City = "Linz",
      .CountryCode = "AT",
      .VatID = "ATU12345678",
      .EndpointScheme = "9914",
      .EndpointID = "ATU12345678",
      .Phone = "+43 732 123456",
      .Email = "office@berger.example",
  };
}

Party Steiner() {
  return {
      .Name = "Wohnbau Steiner KG",
      .Street = "Am Anger 7",
      .PostalCode = "5020",
      .City = "Salzburg",
      .CountryCode = "AT",
      .VatID = "ATU87654321",
      .EndpointScheme = "9914",
      .EndpointID = "ATU87654321",
  };
}

}  // namespace

Invoice StandaloneReverseCharge() {
  return {
      .Number = "2025-0042",
      .IssueDate = "2025-02-10",
      .DueDate = "2025-02-24",
      .Language = "de",
      .BuyerReference = "PO-7781",
      .ServiceStartsOn = "2025-01-13",
      .ServiceEndsOn = "2025-01-31",
      .Seller = Seller(),
      .Buyer =
          {
              .Name = "Müller & Söhne Bau GmbH",
              .Street = "Hauptstraße 5",
              .PostalCode = "80331",
              .City = "München",
              .CountryCode = "DE",
              .VatID = "DE123456789",
              .EndpointScheme = "9930",
              .EndpointID = "DE123456789",
              .ContactName = "Ing. Petra Müller",
          },
      .Lines =
          {
              {"Montage Lüftungsanlage \"Typ K\"", 150000, 0, "AE"},
              {"Material <lt. Aufstellung>", 48050, 0, "AE"},
          },
      .VatGroups = {{"AE", 0, 198050, 0}},
      .LineExtensionCents = 198050,
      .TaxExclusiveCents = 198050,
      .VatCents = 0,
      .GrossCents = 198050,
      .BillingKind = "standalone",
      .IBAN = "AT611904300234573201",
      .BIC = "BKAUATWW",
      .ReverseCharge = true,
  };
}

Invoice PartialWithDiscount() {
  Party buyer = Steiner();
  return {
      .Number = "2025-0057",
      .IssueDate = "2025-03-03",
      .DueDate = "2025-03-17",
      .BuyerReference = "Bauvorhaben Gasse 3",
      .ServiceStartsOn = "2025-02-01",
      .Seller = Seller(),
      .Buyer = buyer,
      .Lines =
          {
              {"Fliesen verlegen, Bad OG", 120000, 2000, "S"},
              {"Anfahrt", 4500, 2000, "S"},
              {"Baustoffe (ermäßigt)", 33333, 1000, "S"},
          },
      // 5 % of 157833 is 7892, 1667 of it on the 10 % lines and 6225 on the
      // 20 % lines.
      .VatGroups = {{"S", 1000, 31666, 3167}, {"S", 2000, 118275, 23655}},
      .LineExtensionCents = 157833,
      .DiscountBp = 500,
      .AllowanceTotalCents = 7892,
      .TaxExclusiveCents = 149941,
      .VatCents = 26822,
      .GrossCents = 176763,
      .BillingKind = "partial",
      .IBAN = "AT611904300234573201",
  };
}

Invoice FinalWithSkonto() {
  Party buyer = Steiner();
  buyer.ContactName = "Hr. Steiner";
  return {
      .Number = "2025-0063",
      .IssueDate = "2025-02-28",
      .DueDate = "2025-03-28",
      .Language = "de",
      .BuyerReference = "4711",
      .ServiceStartsOn = "2024-10-01",
      .ServiceEndsOn = "2025-02-21",
      .Seller = Seller(),
      .Buyer = buyer,
      .Lines =
          {
              {"Gesamtleistung lt. Auftrag vom 12.09.2024", 500000, 2000, "S"},
              {"Regiearbeiten 18 h", 27000, 2000, "S"},
              {"Gutschrift Materialrücknahme", -12000, 2000, "S"},
          },
      .VatGroups = {{"S", 2000, 515000, 103000}},
      .LineExtensionCents = 515000,
      .TaxExclusiveCents = 515000,
      .VatCents = 103000,
      .GrossCents = 618000,
      .SkontoBp = 200,
      .SkontoDays = 14,
      .SkontoDate = "2025-03-14",
      .SkontoCents = 7560,  // 2 % of the 3780.00 due
      .BillingKind = "final",
      .PrepaidCents = 240000,
      .IBAN = "AT611904300234573201",
      .BIC = "BKAUATWW",
      .Deducts = {{.Number = "2024-0311", .IssueDate = "2024-11-29", .BillingKind = "partial"},
                  {.Number = "2025-0012", .IssueDate = "2025-01-17", .BillingKind = "partial"}},
  };
}

Invoice CorrectedPartial() {
  Invoice inv = PartialWithDiscount();
  inv.Number = "2025-0066";
  inv.IssueDate = "2025-03-10";
  inv.DueDate = "2025-03-24";
  inv.Corrects = {.Number = "2025-0057", .IssueDate = "2025-03-03", .BillingKind = "partial"};
  return inv;
}

Invoice OutsideScope() {
  return {
      .Number = "2025-0071",
      .IssueDate = "2025-04-02",
      .DueDate = "2025-04-16",
      .Language = "de",
      .BuyerReference = "Grundstück Au 12",
      .Seller = Seller(),
      .Buyer = Steiner(),
      .Lines =
          {
              {"Vermittlungsprovision Grundstück", 80000, 0, "O"},
              {"Spesenersatz", 12000, 0, "O"},
          },
      // 3 % of 92000 is 2760, all of it on the one group.
      .VatGroups = {{"O", 0, 89240, 0}},
      .LineExtensionCents = 92000,
      .DiscountBp = 300,
      .AllowanceTotalCents = 2760,
      .TaxExclusiveCents = 89240,
      .VatCents = 0,
      .GrossCents = 89240,
      .BillingKind = "standalone",
      .IBAN = "AT611904300234573201",
      .BIC = "BKAUATWW",
  };
}

Invoice ReducedRate() {
  return {
      .Number = "2025-0072",
      .IssueDate = "2025-04-03",
      .DueDate = "2025-04-17",
      .Language = "de",
      .BuyerReference = "Heizung Keller",
      .Seller = Seller(),
      .Buyer = Steiner(),
      .Lines =
          {
              {"Heizungstausch", 250000, 2000, "S"},
              {"Brennholz, 3 rm", 30000, 1000, "AA"},
              {"Pellets", 20000, 1000, "S"},
          },
      // 2 % of 300000 is 6000: 600 on the reduced-rate line, 400 on the
      // standard-rated 10 % line, 5000 on the 20 % line.
      .VatGroups = {{"AA", 1000, 29400, 2940}, {"S", 1000, 19600, 1960}, {"S", 2000, 245000, 49000}},
      .LineExtensionCents = 300000,
      .DiscountBp = 200,
      .AllowanceTotalCents = 6000,
      .TaxExclusiveCents = 294000,
      .VatCents = 53900,
      .GrossCents = 347900,
      .BillingKind = "standalone",
      .IBAN = "AT611904300234573201",
  };
}

std::string SchemaPath(Schema s) {
  const std::string root = testpaths::Source("tests/testlib/data/schemas");
  return s == Schema::EbInterface ? root + "/ebinterface-6.1/Invoice.xsd"
                                  : root + "/ubl-2.1/xsd/maindoc/UBL-Invoice-2.1.xsd";
}

SchemaCheck ValidateAgainst(Schema s, std::string_view doc) {
  namespace fs = std::filesystem;
  const std::string xsd = SchemaPath(s);
  if (!fs::is_regular_file(xsd)) return {false, "schema not found: " + xsd};

  const fs::path dir = fs::path(::testing::TempDir()) / ("einvoice-xmllint-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path docPath = dir / "doc.xml";
  const fs::path outPath = dir / "out.txt";
  {
    std::ofstream f(docPath, std::ios::binary);
    f.write(doc.data(), static_cast<std::streamsize>(doc.size()));
  }

  const char* env = std::getenv("NUV_XMLLINT");
  const std::string program = env && *env ? env : "xmllint";
  std::vector<std::string> args = {program, "--noout", "--schema", xsd, docPath.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);

  SchemaCheck result;
  if (rc != 0) {
    result.output = "cannot start " + program + ": " + std::strerror(rc);
  } else {
    // The schemas load in well under a second; a minute covers a loaded machine.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.output = program + " did not finish within a minute\n";
    }
    std::ifstream out(outPath, std::ios::binary);
    std::stringstream text;
    text << out.rdbuf();
    result.output += text.str();
    result.valid = done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return result;
}

std::vector<std::string> XPathValues(std::string_view doc, const char* xpath) {
  pugi::xml_document xml;
  if (!xml.load_buffer(doc.data(), doc.size())) return {};
  std::vector<std::string> out;
  for (const pugi::xpath_node& n : xml.select_nodes(xpath)) {
    out.push_back(n.node() ? n.node().text().get() : n.attribute().value());
  }
  return out;
}

std::string RuleSetPath(std::string_view ruleSet) {
  return testpaths::Source("tests/testlib/data/rules") + "/" + std::string(ruleSet);
}

namespace {

// The program's file on PATH; empty when there is none.
std::string programOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const std::string file = dir + "/" + name;
    if (::access(file.c_str(), X_OK) == 0) return file;
  }
  return {};
}

// The text of an SVRL element with its white space runs made single blanks.
std::string svrlText(const pugi::xml_node& n) {
  std::string out;
  for (const char c : std::string(n.child_value())) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out.push_back(blank ? ' ' : c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The fatal failed asserts of one SVRL report, or why it has none to read.
void fatalAssertsOf(const std::string& file, std::string_view ruleSet, const std::filesystem::path& report,
                    std::vector<std::string>& out) {
  const std::string where = file + ": " + std::string(ruleSet) + ": ";
  pugi::xml_document svrl;
  if (!std::filesystem::is_regular_file(report) || !svrl.load_file(report.c_str())) {
    out.push_back(where + "no readable report at " + report.string());
    return;
  }
  if (!svrl.select_node("/*[local-name()='schematron-output']")) {
    out.push_back(where + "the report is no SVRL document");
    return;
  }
  for (const pugi::xpath_node& n : svrl.select_nodes("//*[local-name()='failed-assert'][@flag='fatal']")) {
    const pugi::xml_node fault = n.node();
    out.push_back(where + fault.attribute("id").value() + " " +
                  svrlText(fault.select_node("*[local-name()='text']").node()) + " (at " +
                  fault.attribute("location").value() + ")");
  }
}

}  // namespace

std::vector<std::string> FatalRuleFailures(const std::map<std::string, std::string>& docs) {
  namespace fs = std::filesystem;
  std::vector<std::string> failures;
  const std::string java = programOnPath("java");
  const char* jarEnv = std::getenv("DAZE_SAXON_JAR");
  const std::string jar = jarEnv && *jarEnv ? jarEnv : "/usr/share/java/Saxon-HE.jar";
  if (java.empty()) return {"no java on PATH (scripts/setup.sh installs default-jre-headless)"};
  if (!fs::is_regular_file(jar)) return {"no Saxon-HE at " + jar + " (scripts/setup.sh installs libsaxonhe-java)"};

  Result<std::string> tmp = proc::MakeTempDir("einvoice-rules-");
  if (!tmp.ok()) return {tmp.error().message()};
  const fs::path root(*tmp);
  const fs::path in = root / "in";
  fs::create_directories(in);
  for (const auto& [name, doc] : docs) {
    std::ofstream f(in / name, std::ios::binary);
    f.write(doc.data(), static_cast<std::streamsize>(doc.size()));
  }

  for (std::string_view ruleSet : kRuleSets) {
    const std::string xslt = RuleSetPath(ruleSet);
    if (!fs::is_regular_file(xslt)) {
      failures.push_back("rule set not found: " + xslt);
      continue;
    }
    // One JVM per rule set: given a folder, Saxon writes one report per
    // document into the output folder under the document's name.
    const fs::path out = root / fs::path(std::string(ruleSet)).parent_path();
    fs::create_directories(out);
    proc::Command cmd{.path = java,
                      .args = {"-Xmx1g", "-XX:+UseSerialGC", "-cp", jar, "net.sf.saxon.Transform",
                               "-s:" + in.string(), "-xsl:" + xslt, "-o:" + out.string()},
                      .env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"},
                      .separate_errors = true};
    // A run takes seconds; the bound covers a loaded machine.
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::minutes(3));
    proc::Outcome run = proc::Run(ctx, cmd);
    cancel();
    if (run.err) {
      failures.push_back(std::string(ruleSet) + ": saxon failed: " + run.err.message() + "\n" + run.errors);
      continue;
    }
    for (const auto& doc : docs) fatalAssertsOf(doc.first, ruleSet, out / doc.first, failures);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return failures;
}

}  // namespace daze::einvoice::testing
