#include "App/TrendsWindow.h"

#include <QAccessible>
#include <QBuffer>
#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QFontMetricsF>
#include <QGraphicsItem>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

#include "DeviceIO/InstrumentSession.h"
#include "Files/AtomicFile.h"
#include "Platform/FileChooser.h"
#include "Platform/Folders.h"
#include "Platform/MessageBox.h"
#include "Status/StatusRecordFormat.h"

namespace {

// Two charts a row: wide enough at the window's size to draw ten minutes of 1 s polls whole.
constexpr int kColumns = 2;
// A chart of fewer points than this would hide peaks; of more, costs without showing more.
constexpr std::size_t kMinPoints = 100;
constexpr std::size_t kMaxPoints = 2000;

// One colour per channel (and per series of the other charts), told apart on screen and in print.
const std::array<QColor, 7> kColours = {QColor(31, 119, 180), QColor(255, 127, 14),  QColor(44, 160, 44),
                                        QColor(214, 39, 40),  QColor(148, 103, 189), QColor(140, 86, 75),
                                        QColor(227, 119, 194)};

const std::array<std::pair<HistorySpan, const char*>, 4> kSpans = {
    {{HistorySpan::Minutes10, QT_TRANSLATE_NOOP("CTrendsWindow", "10 min")},
     {HistorySpan::Hour1, QT_TRANSLATE_NOOP("CTrendsWindow", "1 h")},
     {HistorySpan::Hours12, QT_TRANSLATE_NOOP("CTrendsWindow", "12 h")},
     {HistorySpan::Hours24, QT_TRANSLATE_NOOP("CTrendsWindow", "24 h")}}};

QString Utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ClockText(std::int64_t nTimeMs) {
    return QDateTime::fromMSecsSinceEpoch(nTimeMs)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        .toStdString();
}

} // namespace

// The lines of one chart's series in its plot area and the clock times under it. The chart's own
// time axis runs in milliseconds into the shown range, [0, its length], so that it keeps its range
// (and its laid-out labels, which it has none of: they are blank) while the view follows the polls;
// an axis given a new range lays all its labels out again, which at one poll a second cost more
// than drawing the lines. The points are mapped through that axis as it is when painted (so a zoom
// by the chart's own rubber band shows at once), from the range's start.
class CTrendLinesItem : public QGraphicsItem {
public:
    struct Series {
        QColor colour;
        std::vector<QPolygonF> lines; // in values: x ms since 1970, y the quantity
    };

    CTrendLinesItem(QChart* pChart, const QValueAxis* pTime, const QValueAxis* pValue)
        : QGraphicsItem(pChart), m_pChart(pChart), m_pTime(pTime), m_pValue(pValue) {
        setZValue(10); // above the grid and the (empty) series
        setAcceptedMouseButtons(Qt::NoButton);
        QObject::connect(pChart, &QChart::plotAreaChanged, pChart,
                         [this](const QRectF&) { PlotAreaChanged(); });
    }

    std::vector<Series>& Data() { return m_series; }
    const std::vector<Series>& Data() const { return m_series; }
    // Where the time axis starts (ms since 1970), and the clock time of each of its ticks.
    void SetTimes(std::int64_t nStartMs, const QStringList& labels) {
        m_nStartMs = nStartMs;
        m_labels = labels;
    }
    const QStringList& Labels() const { return m_labels; }
    void Changed() {
        if (m_rect != Area()) {
            PlotAreaChanged();
        }
        update();
    }
    void PlotAreaChanged() {
        prepareGeometryChange();
        m_rect = Area();
    }

    QRectF boundingRect() const override { return m_rect; }

    void paint(QPainter* pPainter, const QStyleOptionGraphicsItem*, QWidget*) override {
        const QRectF plot = m_pChart->plotArea();
        const double x0 = static_cast<double>(m_nStartMs) + m_pTime->min();
        const double x1 = static_cast<double>(m_nStartMs) + m_pTime->max();
        const double y0 = m_pValue->min();
        const double y1 = m_pValue->max();
        if (plot.isEmpty() || !(x1 > x0) || !(y1 > y0)) {
            return;
        }
        const double sx = plot.width() / (x1 - x0);
        const double sy = plot.height() / (y1 - y0);
        pPainter->save();
        pPainter->setRenderHint(QPainter::Antialiasing, false);
        DrawLabels(pPainter, plot);
        pPainter->setClipRect(plot.adjusted(-0.5, -0.5, 0.5, 0.5));
        QPolygonF mapped;
        for (const Series& series : m_series) {
            QPen pen(series.colour, 1.0);
            pen.setCosmetic(true);
            pPainter->setPen(pen);
            for (const QPolygonF& line : series.lines) {
                mapped.resize(line.size());
                for (qsizetype i = 0; i < line.size(); ++i) {
                    mapped[i] = QPointF(plot.left() + (line[i].x() - x0) * sx,
                                        plot.bottom() - (line[i].y() - y0) * sy);
                }
                if (mapped.size() == 1) {
                    pPainter->drawPoint(mapped[0]);
                } else {
                    pPainter->drawPolyline(mapped);
                }
            }
        }
        pPainter->restore();
    }

private:
    // The labels' strip: the height the axis keeps for its (blank) labels, below the plot area.
    QRectF LabelStrip(const QRectF& plot) const {
        const QFontMetricsF metrics(m_pTime->labelsFont());
        return {plot.left() - kLabelWidth / 2, plot.bottom() + kLabelGap, plot.width() + kLabelWidth,
                metrics.height()};
    }
    QRectF Area() const {
        const QRectF plot = m_pChart->plotArea();
        return plot.united(LabelStrip(plot));
    }
    // Each tick's clock time centred under it, as the axis would write it.
    void DrawLabels(QPainter* pPainter, const QRectF& plot) const {
        if (m_labels.size() < 2) {
            return;
        }
        const QRectF strip = LabelStrip(plot);
        pPainter->setFont(m_pTime->labelsFont());
        pPainter->setPen(m_pTime->labelsBrush().color());
        const double step = plot.width() / static_cast<double>(m_labels.size() - 1);
        // In a narrow chart only every second (or fourth) time is written, so that none overlap.
        const double width = QFontMetricsF(m_pTime->labelsFont()).horizontalAdvance(m_labels.back()) * 1.2;
        qsizetype stride = 1;
        while (stride < m_labels.size() - 1 && step * static_cast<double>(stride) < width) {
            stride *= 2;
        }
        for (qsizetype i = 0; i < m_labels.size(); i += stride) {
            const double x = plot.left() + step * static_cast<double>(i);
            pPainter->drawText(QRectF(x - kLabelWidth / 2, strip.top(), kLabelWidth, strip.height()),
                               Qt::AlignHCenter | Qt::AlignTop, m_labels[i]);
        }
    }

    static constexpr double kLabelGap = 4.0;    // between the plot area and the labels' tops
    static constexpr double kLabelWidth = 80.0; // wide enough for "HH:mm:ss"

    QChart* m_pChart;
    const QValueAxis* m_pTime;
    const QValueAxis* m_pValue;
    QRectF m_rect;
    std::vector<Series> m_series;
    std::int64_t m_nStartMs = 0;
    QStringList m_labels;
};

CTrendsWindow::CTrendsWindow(CInstrumentSession& session, QWidget* pParent)
    : QWidget(pParent, Qt::Window), m_session(session) {
    setWindowTitle(tr(kTitle));
    auto* pLayout = new QVBoxLayout(this);

    auto* pBar = new QHBoxLayout;
    auto* pSpans = new QButtonGroup(this);
    for (std::size_t i = 0; i < kSpans.size(); ++i) {
        auto* pButton = new QPushButton(tr(kSpans[i].second), this);
        pButton->setCheckable(true);
        pButton->setChecked(kSpans[i].first == m_view.Span());
        pSpans->addButton(pButton);
        connect(pButton, &QPushButton::clicked, this, [this, i] { SetSpan(kSpans[i].first); });
        m_spanButtons[i] = pButton;
        pBar->addWidget(pButton);
    }
    pSpans->setExclusive(true);
    pBar->addSpacing(12);
    m_pPause = new QPushButton(tr("&Pause"), this);
    m_pPause->setCheckable(true);
    connect(m_pPause, &QPushButton::toggled, this, [this](bool bOn) { SetPaused(bOn); });
    pBar->addWidget(m_pPause);
    m_pZoomOut = new QPushButton(tr("&Zoom Out"), this);
    m_pZoomOut->setEnabled(false);
    connect(m_pZoomOut, &QPushButton::clicked, this, [this] { ZoomOut(); });
    pBar->addWidget(m_pZoomOut);
    pBar->addStretch(1);
    pLayout->addLayout(pBar);

    m_pChartArea = new QWidget(this);
    auto* pGrid = new QGridLayout(m_pChartArea);
    pGrid->setContentsMargins(0, 0, 0, 0);
    pGrid->setSpacing(2);
    const std::vector<TrendChartInfo>& infos = CTrendView::Charts();
    m_charts.resize(infos.size());
    for (std::size_t i = 0; i < infos.size(); ++i) {
        Chart& c = m_charts[i];
        c.pChart = new QChart;
        c.pChart->setTitle(Utf8(infos[i].title) + QStringLiteral(" [") + Utf8(infos[i].unit) +
                           QStringLiteral("]"));
        c.pChart->setMargins(QMargins(4, 4, 4, 4));
        // The theme's background is a gradient worked out pixel by pixel at every paint; a plain
        // fill in the palette's colours (ApplyPalette) draws the same for less.
        c.pChart->legend()->setAlignment(Qt::AlignBottom);
        QFont legendFont = c.pChart->legend()->font();
        legendFont.setPointSizeF(legendFont.pointSizeF() * 0.85);
        c.pChart->legend()->setFont(legendFont);
        c.pTime = new QValueAxis;
        c.pTime->setTickCount(kTimeTicks);
        c.pTime->setLabelFormat(QStringLiteral(" ")); // blank: the lines item writes the clock times
        // Room at the right for the half of the last clock time that lies past the axis' end (the
        // axis keeps none for its blank labels).
        const int overhang = static_cast<int>(std::ceil(
            QFontMetricsF(c.pTime->labelsFont()).horizontalAdvance(QStringLiteral("00:00:00")) / 2));
        c.pChart->setMargins(QMargins(4, 4, 4 + overhang, 4));
        c.pValue = new QValueAxis;
        c.pValue->setTickCount(5);
        c.pChart->addAxis(c.pTime, Qt::AlignBottom);
        c.pChart->addAxis(c.pValue, Qt::AlignLeft);
        c.pLines = new CTrendLinesItem(c.pChart, c.pTime, c.pValue);
        c.pLines->Data().resize(infos[i].series.size());
        for (std::size_t s = 0; s < infos[i].series.size(); ++s) {
            const QColor colour = kColours[s % kColours.size()];
            c.pLines->Data()[s].colour = colour;
            auto* pLegend = new QLineSeries;
            pLegend->setPen(QPen(colour, 2.0));
            pLegend->setName(QString::fromStdString(CTrendView::SeriesName(infos[i].series[s])));
            c.pChart->addSeries(pLegend);
            pLegend->attachAxis(c.pTime);
            pLegend->attachAxis(c.pValue);
            c.legend.push_back(pLegend);
        }
        c.pView = new QChartView(c.pChart, m_pChartArea);
        c.pView->setAccessibleName(c.pChart->title());
        // A Tab stop (a screen reader reads its newest values there): its frame shows the focus.
        c.pView->setStyleSheet(QStringLiteral("QChartView { border: 2px solid transparent; }"
                                              "QChartView:focus { border: 2px solid palette(highlight); }"));

        c.pView->setRenderHint(QPainter::Antialiasing, false);
        c.pView->setOptimizationFlags(QGraphicsView::DontSavePainterState |
                                      QGraphicsView::DontAdjustForAntialiasing);
        c.pView->setRubberBand(QChartView::HorizontalRubberBand);
        // Small enough for six charts on a small screen, large enough for a title, a legend and
        // the axes' labels in the window's font.
        const QFontMetrics metrics(font());
        c.pView->setMinimumSize(metrics.horizontalAdvance(QStringLiteral("00:00:00")) * 3,
                                metrics.height() * 9);
        c.pView->setMouseTracking(true);
        c.pView->viewport()->setMouseTracking(true);
        c.pView->viewport()->installEventFilter(this);
        connect(c.pTime, &QValueAxis::rangeChanged, this, [this, i] { OnTimeAxisChanged(i); });
        pGrid->addWidget(c.pView, static_cast<int>(i) / kColumns, static_cast<int>(i) % kColumns);
    }
    pLayout->addWidget(m_pChartArea, 1);

    m_pReadOut =
        new QLabel(tr("Move the mouse over a chart to read its values; drag across one to zoom."), this);
    m_pReadOut->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pLayout->addWidget(m_pReadOut);
    // The exports beside the line that says what came of them, so that the window stays narrow.
    auto* pExports = new QHBoxLayout;
    m_pStatus = new QLabel(this);
    m_pStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pStatus->setWordWrap(true);
    m_pStatus->setMinimumWidth(QFontMetrics(font()).averageCharWidth() * 20);
    pExports->addWidget(m_pStatus, 1);
    m_pExportCsv = new QPushButton(tr("Export &CSV..."), this);
    connect(m_pExportCsv, &QPushButton::clicked, this, [this] { OnExportCsv(); });
    pExports->addWidget(m_pExportCsv);
    m_pExportPng = new QPushButton(tr("Export P&NG..."), this);
    connect(m_pExportPng, &QPushButton::clicked, this, [this] { OnExportPng(); });
    pExports->addWidget(m_pExportPng);
    pLayout->addLayout(pExports);
    // Large enough to draw ten minutes of polls whole, but never larger than the screen.
    const QScreen* pScreen = pParent != nullptr ? pParent->screen() : QGuiApplication::primaryScreen();
    const QSize room = pScreen != nullptr ? pScreen->availableGeometry().size() * 9 / 10 : QSize(1180, 860);
    resize(QSize(1180, 860).boundedTo(room).expandedTo(minimumSizeHint()));

    ApplyPalette();
    connect(&m_session, &CInstrumentSession::PollRecorded, this, &CTrendsWindow::OnPollRecorded);
    // A window beside the wizard, closed by Escape as a dialog is.
    auto* pEscape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(pEscape, &QShortcut::activated, this, &QWidget::close);
}

CTrendsWindow::~CTrendsWindow() = default;

std::int64_t CTrendsWindow::NowMs() const {
    const CStatusHistory& history = m_session.History();
    return history.Empty() ? QDateTime::currentMSecsSinceEpoch() : history.Newest().nTimeMs;
}

std::size_t CTrendsWindow::PointCount() const {
    const auto width = static_cast<std::size_t>(std::max(0.0, m_charts.front().pChart->plotArea().width()));
    return std::clamp(width == 0 ? std::size_t{600} : width, kMinPoints, kMaxPoints);
}

void CTrendsWindow::OnPollRecorded() {
    if (!isVisible()) {
        return;
    }
    if (m_view.DueForRedraw(m_nLastRedrawNowMs, NowMs(), PointCount(), m_session.PollPeriodMs())) {
        Redraw();
    }
}

// The charts in the system's colours: a dark palette gives dark charts. The lines keep theirs.
void CTrendsWindow::ApplyPalette() {
    const QPalette& pal = palette();
    const QColor text = pal.color(QPalette::Active, QPalette::Text);
    const QColor grid = pal.color(QPalette::Active, QPalette::Mid);
    for (Chart& c : m_charts) {
        c.pChart->setBackgroundBrush(pal.brush(QPalette::Active, QPalette::Base));
        c.pChart->setTitleBrush(text);
        c.pChart->legend()->setLabelColor(text);
        for (QValueAxis* axis : {c.pTime, c.pValue}) {
            axis->setLabelsBrush(text);
            axis->setLinePenColor(grid);
            axis->setGridLineColor(grid);
        }
        c.pView->update();
    }
}

void CTrendsWindow::changeEvent(QEvent* pEvent) {
    QWidget::changeEvent(pEvent);
    if (pEvent->type() == QEvent::PaletteChange && !m_charts.empty()) {
        ApplyPalette();
    }
}

void CTrendsWindow::keyPressEvent(QKeyEvent* pEvent) {
    if (pEvent->key() == Qt::Key_Escape && pEvent->modifiers() == Qt::NoModifier) {
        close(); // also when no control has the focus
        return;
    }
    QWidget::keyPressEvent(pEvent);
}

void CTrendsWindow::showEvent(QShowEvent* pEvent) {
    QWidget::showEvent(pEvent);
    if (focusWidget() == nullptr) {
        m_spanButtons[0]->setFocus(Qt::OtherFocusReason);
    }
    Redraw();
}

// Closed (not minimised), the window forgets its pause: opened again, it shows the present polls.
void CTrendsWindow::hideEvent(QHideEvent* pEvent) {
    QWidget::hideEvent(pEvent);
    if (!pEvent->spontaneous() && m_view.Paused()) {
        const QSignalBlocker block(m_pPause);
        m_pPause->setChecked(false);
        m_view.SetPaused(false, NowMs());
    }
}

void CTrendsWindow::Redraw() {
    m_nLastRedrawNowMs = NowMs();
    m_range = m_view.Range(m_nLastRedrawNowMs);
    // The clock times of the time axis' ticks, the same for every chart.
    const QString format = m_range.second - m_range.first <= 2 * 3600 * 1000LL ? QStringLiteral("HH:mm:ss")
                                                                               : QStringLiteral("HH:mm");
    m_timeLabels.clear();
    for (int k = 0; k < kTimeTicks; ++k) {
        const std::int64_t t = m_range.first + (m_range.second - m_range.first) * k / (kTimeTicks - 1);
        m_timeLabels.append(QDateTime::fromMSecsSinceEpoch(t).toString(format));
    }
    for (std::size_t i = 0; i < m_charts.size(); ++i) {
        DrawChart(i);
        // A screen reader cannot see the lines: the chart reads as its values at the range's end
        // (worked out only while assistive technology listens).
        if (QAccessible::isActive()) {
            std::string newest = CTrendView::ReadOut(m_session.History(), i, m_range.second, 0.0,
                                                     m_range.first, m_range.second, ClockText);
            newest = newest.substr(0, newest.rfind("  (cursor ")); // no cursor here
            m_charts[i].pView->setAccessibleDescription(QString::fromUtf8(newest.c_str()));
        }
    }
    m_pZoomOut->setEnabled(m_view.Zoomed());
    ++m_nRedraws;
}

void CTrendsWindow::DrawChart(std::size_t nChart) {
    Chart& c = m_charts[nChart];
    const TrendChartInfo& info = CTrendView::Charts()[nChart];
    const std::size_t nPoints = PointCount();
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    std::vector<CTrendLinesItem::Series>& data = c.pLines->Data();
    for (std::size_t s = 0; s < data.size(); ++s) {
        CTrendView::Lines(m_session.History(), info.series[s], m_range.first, m_range.second, nPoints,
                          m_session.PollPeriodMs(), m_lines);
        std::vector<QPolygonF>& lines = data[s].lines;
        const std::size_t nLines = m_lines.starts.size();
        lines.resize(nLines);
        for (std::size_t k = 0; k < nLines; ++k) {
            const std::size_t end = k + 1 < nLines ? m_lines.starts[k + 1] : m_lines.points.size();
            QPolygonF& line = lines[k];
            line.clear();
            line.reserve(static_cast<qsizetype>(end - m_lines.starts[k]));
            for (std::size_t p = m_lines.starts[k]; p < end; ++p) {
                const TrendLines::Point& pt = m_lines.points[p];
                line.append(QPointF(pt.dTimeMs, pt.dValue));
                lo = std::min(lo, pt.dValue);
                hi = std::max(hi, pt.dValue);
            }
        }
    }
    if (!(lo <= hi)) {
        lo = 0.0;
        hi = 1.0;
    }
    // A flat line sits in the middle of the chart, not on its edge.
    const double pad = hi > lo ? 0.05 * (hi - lo) : std::max(1.0, std::fabs(hi) * 0.01);
    m_bSettingAxes = true;
    // Ticks at round values ("-5.0, -2.5, 0.0", not "-2.8, -0.0"), worked out again only when the
    // values' range changed: an axis given its range anew lays its labels out again.
    // A short chart (a small screen, a large scale) gets three ticks, so that their labels fit.
    const int nTicks =
        c.pChart->plotArea().height() >= 5 * 2 * QFontMetricsF(c.pValue->labelsFont()).height() ? 5 : 3;
    // (The count asked for is kept: the round numbers may give the axis another.)
    if (lo - pad != c.dValueFrom || hi + pad != c.dValueTo || c.nValueTicks != nTicks) {
        c.dValueFrom = lo - pad;
        c.dValueTo = hi + pad;
        c.nValueTicks = nTicks;
        c.pValue->setRange(c.dValueFrom, c.dValueTo);
        c.pValue->setTickCount(nTicks);
        c.pValue->applyNiceNumbers();
    }

    // The time axis changes only with the range's length (a span, a zoom).
    const auto length = static_cast<double>(m_range.second - m_range.first);
    if (c.pTime->min() != 0.0 || c.pTime->max() != length) {
        c.pTime->setRange(0.0, length);
    }
    m_bSettingAxes = false;
    c.pLines->SetTimes(m_range.first, m_timeLabels);
    c.pLines->Changed();
}

void CTrendsWindow::OnTimeAxisChanged(std::size_t nChart) {
    if (m_bSettingAxes) {
        return;
    }
    // A drag across the chart (or its right click) zoomed it: every chart shows that range.
    const Chart& c = m_charts[nChart];
    m_view.Zoom(m_range.first + std::llround(c.pTime->min()), m_range.first + std::llround(c.pTime->max()));
    // The chart's own zoom may have moved its value axis as well: every value axis is set anew.
    for (Chart& chart : m_charts) {
        chart.dValueFrom = std::numeric_limits<double>::quiet_NaN();
    }
    // Drawn once the chart's own zoom has finished with its axes.
    QMetaObject::invokeMethod(
        this, [this] { Redraw(); }, Qt::QueuedConnection);
}

void CTrendsWindow::SetSpan(HistorySpan span) {
    m_view.SetSpan(span);
    for (std::size_t i = 0; i < kSpans.size(); ++i) {
        m_spanButtons[i]->setChecked(kSpans[i].first == span);
    }
    Redraw();
}

void CTrendsWindow::SetPaused(bool bPaused) {
    m_view.SetPaused(bPaused, NowMs());
    if (m_pPause->isChecked() != bPaused) {
        m_pPause->setChecked(bPaused);
    }
    Redraw();
}

void CTrendsWindow::ZoomTo(std::int64_t fromMs, std::int64_t toMs) {
    m_view.Zoom(fromMs, toMs);
    Redraw();
}

void CTrendsWindow::ZoomOut() {
    m_view.ResetZoom();
    Redraw();
}

std::vector<std::string> CTrendsWindow::TimeLabels(std::size_t nChart) const {
    std::vector<std::string> labels;
    for (const QString& label : m_charts.at(nChart).pLines->Labels()) {
        labels.push_back(label.toStdString());
    }
    return labels;
}

std::vector<std::vector<QPointF>> CTrendsWindow::SeriesLines(std::size_t nChart, std::size_t nSeries) const {
    std::vector<std::vector<QPointF>> lines;
    for (const QPolygonF& line : m_charts.at(nChart).pLines->Data().at(nSeries).lines) {
        if (!line.isEmpty()) {
            lines.emplace_back(line.begin(), line.end());
        }
    }
    return lines;
}

std::string CTrendsWindow::ReadOutText() const {
    return m_pReadOut->text().toStdString();
}

std::string CTrendsWindow::StatusText() const {
    return m_pStatus->text().toStdString();
}

QPushButton* CTrendsWindow::SpanButton(HistorySpan span) const {
    for (std::size_t i = 0; i < kSpans.size(); ++i) {
        if (kSpans[i].first == span) {
            return m_spanButtons[i];
        }
    }
    return nullptr;
}

void CTrendsWindow::ShowReadOut(std::size_t nChart, double dTimeMs, double dValue) {
    const std::string text =
        CTrendView::ReadOut(m_session.History(), nChart, static_cast<std::int64_t>(std::llround(dTimeMs)),
                            dValue, m_range.first, m_range.second, ClockText);
    if (!text.empty()) {
        m_pReadOut->setText(QString::fromUtf8(text.c_str()));
    }
}

bool CTrendsWindow::eventFilter(QObject* pWatched, QEvent* pEvent) {
    // A short chart (a small screen, a large scale) leaves its legend out, so that the lines keep
    // their room: the read-out names the series.
    if (pEvent->type() == QEvent::Resize) {
        for (const Chart& c : m_charts) {
            if (pWatched == c.pView->viewport()) {
                const double line = QFontMetricsF(c.pValue->labelsFont()).height();
                c.pChart->legend()->setVisible(c.pView->height() >= 16 * line);
            }
        }
    }
    if (pEvent->type() == QEvent::MouseMove) {
        for (std::size_t i = 0; i < m_charts.size(); ++i) {
            const Chart& c = m_charts[i];
            if (pWatched != c.pView->viewport()) {
                continue;
            }
            const QPointF scene =
                c.pView->mapToScene(static_cast<QMouseEvent*>(pEvent)->position().toPoint());
            const QPointF local = c.pChart->mapFromScene(scene);
            if (c.pChart->plotArea().contains(local)) {
                const QPointF value = c.pChart->mapToValue(local, c.legend.front());
                ShowReadOut(i, static_cast<double>(m_range.first) + value.x(), value.y());
            }
        }
    }
    return QWidget::eventFilter(pWatched, pEvent);
}

std::string CTrendsWindow::ProposedName(const char* extension) const {
    return "QMD416Trends_" +
           QDateTime::fromMSecsSinceEpoch(m_range.second)
               .toString(QStringLiteral("yyyyMMdd_HHmmss"))
               .toStdString() +
           extension;
}

bool CTrendsWindow::ExportCsv(const std::string& path, std::string& strError) const {
    return CAtomicFile::Write(
        path,
        m_session.History().FormatCsv(m_range.first, m_range.second,
                                      [](std::int64_t t) { return CStatusRecordFormat::LocalTimestamp(t); }),
        strError);
}

bool CTrendsWindow::ExportPng(const std::string& path, std::string& strError) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!m_pChartArea->grab().save(&buffer, "PNG")) {
        strError = "the picture could not be made";
        return false;
    }
    return CAtomicFile::Write(
        path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), strError);
}

void CTrendsWindow::OnExportCsv() {
    std::string path = ProposedName(".csv");
    if (!Platform::ChooseFile(false, "Export Trends as CSV", "CSV Files (*.csv)|*.csv|All Files (*.*)|*.*||",
                              "csv", Platform::ReportFolder(m_session.Link().m_strProgramFolder), path)) {
        return;
    }
    std::string error;
    const bool bWritten = ExportCsv(path, error);
    ShowExportOutcome(path, bWritten, error);
}

void CTrendsWindow::OnExportPng() {
    std::string path = ProposedName(".png");
    if (!Platform::ChooseFile(false, "Export Trends as PNG",
                              "PNG Pictures (*.png)|*.png|All Files (*.*)|*.*||", "png",
                              Platform::ReportFolder(m_session.Link().m_strProgramFolder), path)) {
        return;
    }
    std::string error;
    const bool bWritten = ExportPng(path, error);
    ShowExportOutcome(path, bWritten, error);
}

// The status line names a file only when it was written: after a failure it is cleared, so that an
// earlier export's path is not taken for this one's.
void CTrendsWindow::ShowExportOutcome(const std::string& path, bool bWritten, const std::string& error) {
    if (bWritten) {
        m_pStatus->setText(tr("The trends were exported to %1").arg(QString::fromStdString(path)));
        return;
    }
    m_pStatus->clear();
    Platform::MessageBox("The trends were not exported:\r\n" + error, kTitle,
                         Platform::MB_OK | Platform::MB_ICONWARNING);
}
