/*
 * Builds a font of a wanted cell height by measuring a trial font and scaling its pixel size.
 */
#include "App/DisplayFont.h"

#include "Wizard/DialogBuilder.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

namespace DisplayFont {

QFont FromCellHeight(const std::string& face, int cellHeight) {
    QFont font = CDialogBuilder::TemplateFont(face, 8);
    const QFontMetricsF fm(font);
    const double em = font.pixelSize();
    // An em of 11 with height 13 becomes 22 for a cell of 26; Qt needs at least 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(cellHeight * em / fm.height()))));
    font.setStyleHint(QFont::Monospace);
    return font;
}

} // namespace DisplayFont
