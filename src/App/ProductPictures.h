#pragma once
// The two product pictures of the status page, drawn at whatever size they are asked for: the
// detector head with its seven windows, and the instrument from the side.

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QSize>

#include "Status/AlarmCells.h"
#include "Status/ChannelLights.h"

namespace ProductPictures {

// The cylindrical detector head seen from the front left, its seven windows in a hexagon.
QPixmap DrawArrayFront(QSize size);
// The instrument from the side: detector snout, electronics housing, one lamp per channel lit in
// the colour of the channel's state (all dark without arguments: no state known).
QPixmap DrawArraySide(QSize size);
QPixmap DrawArraySide(QSize size, const ChannelLights& lights);
// The same with what is out of range marked in the alarm colour: a ring around the lamp of each
// channel in alarm, a frame around the housing for an alarm of the whole instrument.
QPixmap DrawArraySide(QSize size, const ChannelLights& lights, const AlarmMarks& marks);
// A point on channel `nChannel`'s ring (0-6), or on the housing's frame for -1, in pixels.
QPointF SideAlarmPoint(QSize size, int nChannel);

// What is out of range: the table's cells and the picture's marks.
QColor AlarmColour();
// Centre of channel `nChannel`'s lamp (0-6) in a side picture of that size, in pixels.
QPointF SideLampCentre(QSize size, int nChannel);

// The one conversion of a state light to a colour for the widgets.
QColor LightColour(ChannelLight light);

} // namespace ProductPictures
