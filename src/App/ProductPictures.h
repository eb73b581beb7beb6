#pragma once
// The two product pictures of the status page, drawn at whatever size they are asked for: the
// detector head with its seven windows, and the instrument from the side.

#include <QPixmap>
#include <QSize>

namespace ProductPictures {

// The cylindrical detector head seen from the front left, its seven windows in a hexagon.
QPixmap DrawArrayFront(QSize size);
// The instrument from the side: detector snout, electronics housing, one lamp per channel.
QPixmap DrawArraySide(QSize size);

} // namespace ProductPictures
