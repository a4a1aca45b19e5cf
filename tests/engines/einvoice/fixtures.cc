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

}  // namespace daze::einvoice::testing
