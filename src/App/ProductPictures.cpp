/*
 * Paints the two product pictures with vector shapes given in fixed canvas units. Canvas()
 * prepares a transparent pixmap and sets a transform on the painter, so the drawing code after it
 * never deals with pixels. SideLampCentre and SideAlarmPoint send the same canvas points through
 * the same transform, which keeps their pixel positions on the lamps and marks of a side picture
 * of equal size. The shorter DrawArraySide overloads fill in defaults and end in the one that
 * takes alarm marks.
 */
#include "App/ProductPictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace {

// Both pictures are drawn on a 120 x 56 canvas, scaled to fit and centred.
constexpr double kCanvasWidth = 120.0;
constexpr double kCanvasHeight = 56.0;
constexpr int kChannels = 7;

const QColor kMetalLight(226, 230, 235);
const QColor kMetalMid(170, 178, 188);
const QColor kMetalDark(104, 113, 124);
const QColor kOutline(62, 70, 80);
const QColor kWindowDark(24, 36, 52);
const QColor kWindowSheen(96, 136, 176);
const QColor kHousingLight(62, 98, 134);
const QColor kHousingDark(28, 50, 74);

// The side picture's lamp panel, in canvas units.
const QRectF kLampPanel(56.0, 12.0, 54.0, 14.0);
constexpr double kLampRadius = 2.3;
constexpr double kAlarmRingRadius = 3.2;
// Shared by the drawing and SideAlarmPoint, so the frame and the point reported on it move
// together.
const QRectF kHousing(48.0, 4.0, 70.0, 48.0);

// The smaller of the two ratios keeps the whole canvas visible; the spare room is split evenly on
// both sides. For 240 x 200 the scale is min(2, 3.57) = 2 and the offset is (0, 44), so canvas
// point (x, y) lands on (2x, 2y + 44).
QTransform CanvasTransform(QSize size) {
    const double scale = std::min(size.width() / kCanvasWidth, size.height() / kCanvasHeight);
    QTransform transform;
    // Translate comes before scale because QTransform applies the later call to a point first: the
    // offset then stays in pixels and is not scaled itself.
    transform.translate((size.width() - kCanvasWidth * scale) / 2.0,
                        (size.height() - kCanvasHeight * scale) / 2.0);
    transform.scale(scale, scale);
    return transform;
}

QPointF LampCentreOnCanvas(int nChannel) {
    // The panel is cut into seven equal cells with a lamp in the middle of each: channel 0 at x =
    // 56 + 7.71 * 0.5 = 59.86, channel 3 at 83, the panel's centre.
    const double pitch = kLampPanel.width() / kChannels;
    return {kLampPanel.left() + pitch * (nChannel + 0.5), kLampPanel.center().y()};
}

// Leaves the painter active on the caller's pixmap, so the caller must keep the pixmap in place
// and call end() before returning it.
void Canvas(QSize size, QPainter& painter, QPixmap& pixmap) {
    // An empty size becomes 1 x 1, since a painter cannot begin on a null pixmap.
    pixmap = QPixmap(size.expandedTo(QSize(1, 1)));
    pixmap.fill(Qt::transparent);
    painter.begin(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setTransform(CanvasTransform(pixmap.size()));
}

// A lit lamp glows in its colour; a dark one is a flat unlit disc.
void DrawLamp(QPainter& painter, QPointF centre, ChannelLight light) {
    const QColor colour = ProductPictures::LightColour(light);
    painter.setPen(Qt::NoPen);
    if (light == ChannelLight::Dark) {
        painter.setBrush(colour);
    } else {
        // The gradient reaches beyond the disc (3.0 against 2.3), so the rim stops at about 0.77
        // of the way and the darkest stop is never quite reached.
        QRadialGradient glow(centre, kLampRadius + 0.7);
        glow.setColorAt(0.0, colour.lighter(130));
        glow.setColorAt(0.6, colour);
        glow.setColorAt(1.0, colour.darker(160));
        painter.setBrush(glow);
    }
    painter.drawEllipse(centre, kLampRadius, kLampRadius);
}

// The gradient runs in canvas coordinates, not relative to the shape, so `top` and `bottom` must
// be the edges of the shape being filled.
QLinearGradient VerticalMetal(double top, double bottom) {
    QLinearGradient gradient(0, top, 0, bottom);
    gradient.setColorAt(0.0, kMetalMid);
    gradient.setColorAt(0.25, kMetalLight);
    gradient.setColorAt(0.6, kMetalMid);
    gradient.setColorAt(1.0, kMetalDark);
    return gradient;
}

// One detector window: a dark disc with a soft highlight towards the upper left.
void DrawWindow(QPainter& painter, QPointF centre, double rx, double ry) {
    QRadialGradient sheen(centre + QPointF(-rx * 0.35, -ry * 0.35), std::max(rx, ry) * 1.2);
    sheen.setColorAt(0.0, kWindowSheen);
    sheen.setColorAt(1.0, kWindowDark);
    painter.setPen(QPen(kOutline, 0.6));
    painter.setBrush(sheen);
    painter.drawEllipse(centre, rx, ry);
}

} // namespace

namespace ProductPictures {

QPixmap DrawArrayFront(QSize size) {
    QPixmap pixmap;
    QPainter painter;
    Canvas(size, painter, pixmap);

    // The head's body runs to the right and ends in a half-seen back face.
    const double top = 3.0;
    const double bottom = 53.0;
    const double faceX = 22.0;
    const double backX = 100.0;
    const double rx = 18.0; // the round faces seen at an angle
    const double ry = (bottom - top) / 2.0;
    const double midY = (top + bottom) / 2.0;

    QPainterPath body;
    body.moveTo(faceX, top);
    body.lineTo(backX, top);
    // Qt counts angles counter-clockwise from three o'clock, so 90 with a sweep of -180 goes from
    // the top over the right side to the bottom. The arc starts where the line above ended, at
    // (100, 3), bulges to x = 118 and ends at (100, 53).
    body.arcTo(QRectF(backX - rx, top, 2 * rx, 2 * ry), 90, -180);
    body.lineTo(faceX, bottom);
    body.closeSubpath();
    painter.setPen(QPen(kOutline, 0.8));
    painter.setBrush(VerticalMetal(top, bottom));
    painter.drawPath(body);

    // A flange ring where the head meets the housing.
    const double flangeX = 78.0;
    painter.setPen(QPen(kMetalDark, 1.2));
    painter.setBrush(Qt::NoBrush);
    // drawArc takes sixteenths of a degree; this is the right half of the ellipse, the part of the
    // ring that would be seen from the front left.
    painter.drawArc(QRectF(flangeX - rx, top, 2 * rx, 2 * ry), -90 * 16, 180 * 16);

    // Front face with its bevel.
    QLinearGradient face(faceX - rx, top, faceX + rx, bottom);
    face.setColorAt(0.0, kMetalLight);
    face.setColorAt(1.0, kMetalMid);
    painter.setPen(QPen(kOutline, 0.8));
    painter.setBrush(face);
    painter.drawEllipse(QPointF(faceX, midY), rx, ry);
    painter.setPen(QPen(kMetalDark, 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(faceX, midY), rx - 1.8, ry - 2.4);

    // Seven windows, one in the middle and six around it, foreshortened like the face.
    const double squeeze = 0.8;
    const double ringY = 14.0;
    // Squeezing the ring and the windows by the same factor keeps the gaps even: before the
    // squeeze neighbouring centres are 14 apart and a window is 10.8 across.
    const double ringX = ringY * squeeze;
    const double windowRy = 5.4;
    const double windowRx = windowRy * squeeze;
    DrawWindow(painter, QPointF(faceX, midY), windowRx, windowRy);
    for (int i = 0; i < kChannels - 1; ++i) {
        // Window 0 sits straight above the middle one, at (22, 14), and the others follow in 60
        // degree steps counter-clockwise. The sine is subtracted below because y grows downwards.
        const double angle = (90.0 + 60.0 * i) * M_PI / 180.0;
        DrawWindow(painter, QPointF(faceX + ringX * std::cos(angle), midY - ringY * std::sin(angle)),
                   windowRx, windowRy);
    }
    painter.end();
    return pixmap;
}

QColor LightColour(ChannelLight light) {
    const LightRgb rgb = ChannelLightMap::Colour(light);
    return {rgb.r, rgb.g, rgb.b};
}

QPointF SideLampCentre(QSize size, int nChannel) {
    // The size is clamped as in Canvas(), or the point would not match the picture for an empty
    // size.
    return CanvasTransform(size.expandedTo(QSize(1, 1))).map(LampCentreOnCanvas(nChannel));
}

QPixmap DrawArraySide(QSize size) {
    return DrawArraySide(size, ChannelLights{});
}

QPixmap DrawArraySide(QSize size, const ChannelLights& lights) {
    return DrawArraySide(size, lights, AlarmMarks{});
}

QColor AlarmColour() {
    return LightColour(ChannelLight::Red);
}

QPointF SideAlarmPoint(QSize size, int nChannel) {
    // A negative channel gives the middle of the housing's bottom edge, (83, 52) on the canvas; a
    // channel gives the lowest point of its ring, at y = 19 + 3.2 = 22.2. In a 240 x 112 picture
    // the frame point is (166, 104).
    const QPointF onCanvas = nChannel < 0 ? QPointF(kHousing.center().x(), kHousing.bottom())
                                          : LampCentreOnCanvas(nChannel) + QPointF(0.0, kAlarmRingRadius);
    return CanvasTransform(size.expandedTo(QSize(1, 1))).map(onCanvas);
}

QPixmap DrawArraySide(QSize size, const ChannelLights& lights, const AlarmMarks& marks) {
    QPixmap pixmap;
    QPainter painter;
    Canvas(size, painter, pixmap);

    // Snout with the detector head at its tip.
    const QRectF snout(4.0, 19.0, 42.0, 18.0);
    painter.setPen(QPen(kOutline, 0.8));
    painter.setBrush(VerticalMetal(snout.top(), snout.bottom()));
    painter.drawRect(snout);
    // The tip and later the collar overlap the snout's ends, so they must be drawn after it to
    // cover the joints.
    const QRectF tip(1.0, 16.0, 8.0, 24.0);
    painter.setBrush(VerticalMetal(tip.top(), tip.bottom()));
    painter.drawRoundedRect(tip, 1.5, 1.5);
    painter.setPen(QPen(kWindowDark, 1.6));
    painter.drawLine(QPointF(1.6, 20.0), QPointF(1.6, 36.0));
    const QRectF collar(40.0, 15.0, 8.0, 26.0);
    painter.setPen(QPen(kOutline, 0.8));
    painter.setBrush(VerticalMetal(collar.top(), collar.bottom()));
    painter.drawRect(collar);

    // Electronics housing.
    const QRectF housing = kHousing;
    QLinearGradient blue(0, housing.top(), 0, housing.bottom());
    blue.setColorAt(0.0, kHousingLight);
    blue.setColorAt(1.0, kHousingDark);
    // The outline pen set for the collar is still active and draws the housing's edge too.
    painter.setBrush(blue);
    painter.drawRoundedRect(housing, 4.0, 4.0);
    painter.setPen(QPen(QColor(255, 255, 255, 60), 0.8));
    painter.drawLine(QPointF(housing.left() + 4, housing.top() + 1.2),
                     QPointF(housing.right() - 4, housing.top() + 1.2));

    // Front panel: one lamp per channel, and two connectors.
    painter.setPen(QPen(QColor(14, 26, 40), 0.8));
    painter.setBrush(QColor(20, 34, 50));
    painter.drawRoundedRect(kLampPanel, 2.0, 2.0);
    for (int i = 0; i < kChannels; ++i) {
        DrawLamp(painter, LampCentreOnCanvas(i), lights[static_cast<std::size_t>(i)]);
    }
    for (const double x : {66.0, 98.0}) {
        const QPointF centre(x, 40.0);
        painter.setPen(QPen(kOutline, 0.8));
        painter.setBrush(VerticalMetal(centre.y() - 5, centre.y() + 5));
        painter.drawEllipse(centre, 5.0, 5.0);
        painter.setBrush(kWindowDark);
        painter.drawEllipse(centre, 2.0, 2.0);
    }

    // The marks come last so that nothing covers them. The brush must be cleared first: the
    // connectors left a dark one, which would fill the rings over the lamps and the frame over the
    // whole housing.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(AlarmColour(), 1.0));
    for (int i = 0; i < kChannels; ++i) {
        if (marks.channels[static_cast<std::size_t>(i)]) {
            painter.drawEllipse(LampCentreOnCanvas(i), kAlarmRingRadius, kAlarmRingRadius);
        }
    }
    if (marks.bInstrument) {
        // Same rectangle as the housing's outline but with a wider pen, so the frame covers it.
        painter.setPen(QPen(AlarmColour(), 1.6));
        painter.drawRoundedRect(housing, 4.0, 4.0);
    }
    painter.end();
    return pixmap;
}

} // namespace ProductPictures
