#pragma once
// Dialog template 238, the advanced page.

struct DialogTemplate;

namespace AdvancedPageResources {

DialogTemplate Template();
// Registers the template once; later calls keep what is registered.
void Register();

} // namespace AdvancedPageResources
