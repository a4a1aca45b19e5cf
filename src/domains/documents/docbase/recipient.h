// The addressee of a document resolved from its stored company and contact
// references: what the document core resolves and an invoice stores as its
// party and copies into the issued snapshot's billTo.
#pragma once

#include <optional>
#include <string>

namespace daze::docbase {

struct resolvedRecipient {
  std::optional<std::string> CompanyID;
  std::optional<std::string> ContactID;
  std::optional<std::string> Name;
  std::optional<std::string> LegalName;
  std::optional<std::string> Salutation;
  std::optional<std::string> Attention;
  std::optional<std::string> Department;
  std::optional<std::string> PropertyRef;
  std::optional<std::string> Street;
  std::optional<std::string> Line1;
  std::optional<std::string> Line2;
  std::optional<std::string> PostalCode;
  std::optional<std::string> City;
  std::optional<std::string> Country;
  std::optional<std::string> VatID;
  std::optional<std::string> EndpointScheme;
  std::optional<std::string> EndpointID;
  bool operator==(const resolvedRecipient&) const = default;
};

}  // namespace daze::docbase
