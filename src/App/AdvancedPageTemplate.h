#pragma once
// Dialog template 238, the advanced page.

struct DialogTemplate;

namespace AdvancedPageResources {

constexpr int IDD_ADVANCED_PAGE = 238;

DialogTemplate Template();
// Registers the template once; later calls keep what is registered.
void Register();

} // namespace AdvancedPageResources
