// The document kinds for a test binary that does not assemble a server: the
// process's whole list (the one assembly::Attach registers), registered once
// for the binary. A fixture calls it as often as it likes; the first call
// registers, the later ones find the table filled.
#pragma once

namespace daze::testkinds {

// Registers the invoice and the protocol kind (doccore::RegisterKinds); stops
// the binary when the registry refuses the list.
void Register();

}  // namespace daze::testkinds
