#pragma once
// The two product pictures of the status page, drawn at whatever size they are asked for: the
// detector head with its seven windows, and the instrument from the side.

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QSize>

#include "Status/ChannelLights.h"

namespace ProductPictures {

// The cylindrical detector head seen from the front left, its seven windows in a hexagon.
QPixmap DrawArrayFront(QSize size);
// The instrument from the side: detector snout, electronics housing, one lamp per channel lit in
// the colour of the channel's state (all dark without arguments: no state known).
QPixmap DrawArraySide(QSize size);
QPixmap DrawArraySide(QSize size, const ChannelLights& lights);
// Centre of channel `nChannel`'s lamp (0-6) in a side picture of that size, in pixels.
QPointF SideLampCentre(QSize size, int nChannel);

// The one conversion of a state light to a colour for the widgets.
QColor LightColour(ChannelLight light);

} // namespace ProductPictures
