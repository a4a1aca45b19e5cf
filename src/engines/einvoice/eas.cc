// The table of the seven accepted schemes with their names, and the check of a code against it.
#include "engines/einvoice/eas.h"

#include <array>

namespace daze::einvoice {

namespace {

constexpr std::array<EndpointScheme, 7> kSchemes{{
    {"9914", "Österreichische Umsatzsteuer-Identifikationsnummer"},
    {"9915", "Österreichisches Verwaltungs- bzw. Organisationskennzeichen"},
    {"9919", "Kennziffer des Unternehmensregisters"},
    {"0088", "Global Location Number"},
    {"0204", "Peppol-Leitweg-ID"},
    {"9930", "Deutsche Umsatzsteuer-Identifikationsnummer"},
    {"0130", "Directorates of the European Commission"},
}};

}  // namespace

std::span<const EndpointScheme> EndpointSchemes() { return kSchemes; }

bool KnownEndpointScheme(std::string_view code) {
  for (const EndpointScheme& s : kSchemes) {
    if (s.Code == code) return true;
  }
  return false;
}

}  // namespace daze::einvoice
