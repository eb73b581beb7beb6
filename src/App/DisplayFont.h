#pragma once
// The font of the pages' display boxes, described as the old dialogs described it.

#include <QFont>
#include <string>

namespace DisplayFont {

// `face` (a substitute with the same metrics where the face is missing) with a cell height of
// `cellHeight` pixels: the character height plus the internal leading.
QFont FromCellHeight(const std::string& face, int cellHeight);

} // namespace DisplayFont
