#pragma once
// Puts every test seam of the platform layer back to the real service.

namespace Platform {

void ResetTestSeams();

} // namespace Platform
