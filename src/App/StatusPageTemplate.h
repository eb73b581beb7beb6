#pragma once
// Dialog template 237, the status page, and the two product pictures at its top corners (image
// resources 330 and 331).

struct DialogTemplate;

namespace StatusPageResources {

DialogTemplate Template();
// Registers the template and the pictures once; later calls keep what is registered.
void Register();

} // namespace StatusPageResources
