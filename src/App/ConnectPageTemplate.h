#pragma once
// Dialog template 236, the connection page: three interface groups (RS232, USB, Ethernet) with
// their controls, the four network result boxes, the "FOUND" marks and the connection buttons.

struct DialogTemplate;

namespace ConnectPageResources {

DialogTemplate Template();
// Registers the template once; later calls keep what is registered.
void Register();

} // namespace ConnectPageResources
