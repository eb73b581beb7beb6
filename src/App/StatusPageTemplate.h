#pragma once
// Dialog template 237, the status page, and the two product pictures at its top corners (image
// resources 330 and 331).

struct DialogTemplate;

namespace StatusPageResources {

constexpr int IDD_STATUS_PAGE = 237;
constexpr int IDB_ARRAY_FRONT = 330;
constexpr int IDB_ARRAY_SIDE = 331;

DialogTemplate Template();
// Registers the template and the pictures once; later calls keep what is registered.
void Register();

} // namespace StatusPageResources
