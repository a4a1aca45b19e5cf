// Peppol electronic-address schemes (EAS codes) this system accepts.
#pragma once

#include <span>
#include <string_view>

namespace daze::einvoice {

struct EndpointScheme {
  std::string_view Code;
  std::string_view Description;
};

// The known schemes, in their fixed order.
std::span<const EndpointScheme> EndpointSchemes();

// Whether code is one of the known scheme codes (exact comparison).
bool KnownEndpointScheme(std::string_view code);

}  // namespace daze::einvoice
