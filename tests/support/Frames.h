#pragma once
// Request frames built with the program's own builder, cut to their length.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qmd416test {

std::vector<std::uint8_t> RequestFrame(int id);
std::vector<std::uint8_t> TextRequestFrame(int id, std::string_view text);
std::vector<std::uint8_t> DataRequestFrame(int id, std::span<const std::uint8_t> data);

} // namespace qmd416test
