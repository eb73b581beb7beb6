#pragma once
// The trends window of the status page: one chart per group of quantities (CTrendView::Charts)
// over the instrument session's history, the span buttons, Pause, zoom (drag across a chart;
// "Zoom Out" returns), the read-out of the sample under the mouse and the exports of what is
// shown. It redraws after each poll the session records while it is shown, no more often than
// a point of the chart's width passes; the series come cut down to that width.
//
// The charts' frames, axes and legends are Qt Charts'; the lines themselves are drawn by one item
// per chart as plain one-pixel polylines (each series' QLineSeries stays empty, for its legend
// entry and the axes): a line series works out a stroked outline of every point for the mouse at
// each change, which for some 25000 points a redraw cost several times the drawing itself. The
// same item writes the clock times under the time axis, which runs in milliseconds into the shown
// range and so keeps its range, and Qt Charts' layout of it, from one poll to the next.

#include <QColor>
#include <QPointF>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Status/TrendView.h"

class CInstrumentSession;
class QLabel;
class QPushButton;
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;
class CTrendLinesItem;

class CTrendsWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kTitle = QT_TRANSLATE_NOOP("CTrendsWindow", "QMD416 Trends");

    explicit CTrendsWindow(CInstrumentSession& session, QWidget* pParent = nullptr);
    ~CTrendsWindow() override;

    // What the controls do.
    void SetSpan(HistorySpan span);
    void SetPaused(bool bPaused);
    void ZoomTo(std::int64_t fromMs, std::int64_t toMs);
    void ZoomOut();
    // The shown range into a file: CSV of every sample in it, or a picture of the charts. False
    // with the reason; a file that could not be written whole is not left behind.
    bool ExportCsv(const std::string& path, std::string& strError) const;
    bool ExportPng(const std::string& path, std::string& strError);
    // The read-out for a point of chart `nChart` in its values (x: ms since 1970), as the mouse
    // shows it.
    void ShowReadOut(std::size_t nChart, double dTimeMs, double dValue);
    void Redraw();

    const CTrendView& View() const { return m_view; }
    std::pair<std::int64_t, std::int64_t> ShownRange() const { return m_range; }
    std::size_t ChartCount() const { return m_charts.size(); }
    QChartView* ChartView(std::size_t nChart) const { return m_charts.at(nChart).pView; }
    // The clock times written under chart `nChart`'s time axis, from its left end to its right.
    std::vector<std::string> TimeLabels(std::size_t nChart) const;
    // The lines series `nSeries` of chart `nChart` is drawn as now (one per stretch without a gap).
    std::vector<std::vector<QPointF>> SeriesLines(std::size_t nChart, std::size_t nSeries) const;
    int RedrawCount() const { return m_nRedraws; }
    std::string ReadOutText() const;
    // The window's status line: what came of the last export.
    std::string StatusText() const;
    QPushButton* SpanButton(HistorySpan span) const;
    QPushButton* PauseButton() const { return m_pPause; }
    QPushButton* ZoomOutButton() const { return m_pZoomOut; }
    QPushButton* ExportCsvButton() const { return m_pExportCsv; }
    QPushButton* ExportPngButton() const { return m_pExportPng; }

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    void showEvent(QShowEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void hideEvent(QHideEvent* pEvent) override;

private:
    // The ticks of the time axis: its two ends and three between.
    static constexpr int kTimeTicks = 5;

    struct Chart {
        QChart* pChart = nullptr;
        QChartView* pView = nullptr;
        QValueAxis* pTime = nullptr; // ms into the shown range; its labels are the lines item's
        QValueAxis* pValue = nullptr;
        CTrendLinesItem* pLines = nullptr;
        std::vector<QLineSeries*> legend; // per series, empty: its legend entry, on the axes
        double dValueFrom = 0.0;          // the values' range the value axis was last set from
        double dValueTo = 0.0;
        int nValueTicks = 0; // the tick count the value axis was last asked for
    };

    void OnPollRecorded();
    void ApplyPalette();
    void OnExportCsv();
    void OnExportPng();
    void OnTimeAxisChanged(std::size_t nChart);
    void DrawChart(std::size_t nChart);
    std::int64_t NowMs() const;
    std::size_t PointCount() const;
    std::string ProposedName(const char* extension) const;
    void ShowExportOutcome(const std::string& path, bool bWritten, const std::string& error);

    CInstrumentSession& m_session;
    CTrendView m_view;
    std::vector<Chart> m_charts;
    QWidget* m_pChartArea = nullptr;
    QLabel* m_pReadOut = nullptr;
    QLabel* m_pStatus = nullptr;
    std::array<QPushButton*, 4> m_spanButtons{};
    QPushButton* m_pPause = nullptr;
    QPushButton* m_pZoomOut = nullptr;
    QPushButton* m_pExportCsv = nullptr;
    QPushButton* m_pExportPng = nullptr;
    std::pair<std::int64_t, std::int64_t> m_range{0, 0};
    std::int64_t m_nLastRedrawNowMs = 0;
    bool m_bSettingAxes = false;
    int m_nRedraws = 0;
    TrendLines m_lines;       // reused by every series' redraw
    QStringList m_timeLabels; // of the last redraw
};
