/*
 * Turns a dialog template into Qt widgets. The constructor picks the template's font and measures
 * base units from it, ToPixels scales template coordinates by them, and CreateControls makes a
 * widget for each template entry, connects its signals to a command callback, places it and sets
 * its text. ApplyText is the one way text gets onto a control, both at creation and through
 * SetControlText; it depends on the kind and style stored on the widget as properties beforehand.
 * It also stores the untranslated text there, which GetControlText hands back for captions.
 */
#include "Wizard/DialogBuilder.h"

#include "Platform/Text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <algorithm>
#include <cmath>

namespace {

// Names of dynamic properties that travel with the widget. ApplyText and GetControlText receive
// nothing but a widget, so kind, style and raw text have to be found on it.
const char* const kRawText = "qmd416RawText";
const char* const kStyle = "qmd416Style";
const char* const kKind = "qmd416Kind";

// Same metrics as the old dialog faces.
QString SubstituteFace(const std::string& face) {
    const QString name = QString::fromStdString(face);
    // Matching ignores case, and the prefix test also takes in "MS Shell Dlg 2". A face not listed
    // here is returned unchanged.
    if (name.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0 ||
        name.startsWith(QLatin1String("MS Shell Dlg"), Qt::CaseInsensitive) ||
        name.compare(QLatin1String("Microsoft Sans Serif"), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String("Tahoma"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("Liberation Sans");
    }
    if (name.compare(QLatin1String("Consolas"), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String("Courier New"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("Liberation Mono");
    }
    return name;
}

int MulDiv(int number, int numerator, int denominator) {
    // The product is formed in double, so it cannot overflow an int, and lround rounds halves away
    // from zero: 50 * 7 / 4 = 87.5 becomes 88. CDialog::DialogUnitsToPixels rounds the same way
    // and has to stay in step.
    return static_cast<int>(std::lround(static_cast<double>(number) * numerator / denominator));
}

// A single '&' marks the next character as the mnemonic; "&&" is a literal '&'.
QString StripPrefix(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Drops the '&' and copies the character after it: "&Next" gives "Next" and "A && B" gives
        // "A & B". A '&' at the very end has nothing to mark and is kept.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        out.append(text[i]);
    }
    return out;
}

// Word-wraps a multi-line button's caption to its width.
QString WrapCaption(const QString& text, const QFontMetrics& fm, int width) {
    // Fills lines greedily. Runs of spaces shrink to one, because empty parts are skipped.
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString out;
    QString line;
    for (const QString& word : words) {
        const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        // Widths are measured without the mnemonic marks, which stay in the result for the button
        // to interpret. With room for 70 pixels, "Open the" at 60 and "Open the file" at 85, the
        // break falls before "file". A single word wider than the button gets a line of its own,
        // since an empty line is never broken.
        if (!line.isEmpty() && fm.horizontalAdvance(StripPrefix(candidate)) > width) {
            out += (out.isEmpty() ? QString() : QStringLiteral("\n")) + line;
            line = word;
        } else {
            line = candidate;
        }
    }
    if (!line.isEmpty()) {
        out += (out.isEmpty() ? QString() : QStringLiteral("\n")) + line;
    }
    return out;
}

// A group box as the templates were laid out: the etched frame starts half a character height
// below the control's top, so that its top line runs through the caption's middle, and the caption
// sits on that line with a pixel of background either side. (A toolkit group box would put the
// caption above the frame, pushing the frame down onto the controls inside it.)
class CTemplateGroupBox : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

    // The frame's top line, through the middle of the caption's capitals (the caption is drawn
    // from the control's top).
    static int FrameTop(const QFontMetrics& fm) {
        // The baseline lies at the ascent and capitals reach up by capHeight, so half of that
        // above the baseline is their middle: ascent 12 and capHeight 9 give 12 - 5 = 7.
        return std::max(0, fm.ascent() - (fm.capHeight() + 1) / 2);
    }
    // Distance in pixels from the left edge to the caption; the same is kept free on the right
    // when the caption is measured.
    static constexpr int kCaptionIndent = 7;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QFontMetrics fm(font());
        const QPalette& pal = palette();
        const QRect frame = rect().adjusted(0, FrameTop(fm), 0, 0);
        // The rectangles below shrink by up to two pixels, so a smaller frame is not drawn.
        if (frame.width() >= 2 && frame.height() >= 2) {
            // Etched: a shadow line with a highlight line one pixel right and below it.
            const QRect inner = frame.adjusted(1, 1, 0, 0);
            painter.setPen(pal.color(QPalette::Light));
            // drawRect with a one-pixel pen covers one pixel more than the given size, hence the
            // -1. In a frame 100 pixels wide the light lines run from 1 to 99 and the dark ones
            // from 0 to 98. Dark is drawn second and wins where they cross.
            painter.drawRect(inner.adjusted(0, 0, -1, -1));
            painter.setPen(pal.color(QPalette::Dark));
            painter.drawRect(frame.adjusted(0, 0, -2, -2));
        }
        const QString caption = title();
        if (caption.isEmpty()) {
            return;
        }
        const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic | Qt::TextSingleLine;
        // Measured with the same flags as the drawing below, so the '&' marks do not count towards
        // the width.
        QRect text = fm.boundingRect(
            QRect(kCaptionIndent, 0, std::max(0, width() - 2 * kCaptionIndent), fm.height()), flags, caption);
        text.setTop(0);
        text.setHeight(fm.height());
        // Erases the piece of frame line behind the caption, so it has to come after the frame and
        // before the text.
        painter.fillRect(text.adjusted(-1, 0, 1, 1), pal.color(backgroundRole()));
        painter.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        painter.drawText(text, flags, caption);
    }
};

// Click and double-click notifications of statics with the notify style.
class CStaticNotifier : public QObject {
public:
    // The parent is the watched label, which therefore owns the notifier and deletes it along with
    // itself.
    CStaticNotifier(QObject* parent, int nID, CDialogBuilder::CommandSink sink)
        : QObject(parent), m_nID(nID), m_sink(std::move(sink)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt sends press, release, double-click, release for a double click, so the callback gets
        // STN_CLICKED, STN_DBLCLK and STN_CLICKED again. The event is not consumed; the label
        // still receives it.
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_sink(m_nID, STN_CLICKED);
        } else if (event->type() == QEvent::MouseButtonDblClick &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_sink(m_nID, STN_DBLCLK);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    int m_nID;
    CDialogBuilder::CommandSink m_sink;
};

// Kind and style must already be stored on the control; without a kind it is treated as a static.
void ApplyText(QWidget* control, const QString& raw) {
    control->setProperty(kRawText, raw);
    const QVariant kindProperty = control->property(kKind);
    const auto kind =
        kindProperty.isValid() ? static_cast<ControlKind>(kindProperty.toInt()) : ControlKind::Static;
    const unsigned style = control->property(kStyle).toUInt();
    QString shown = raw;
    // Line breaks are reduced to Qt's "\n" before the translation lookup, so the texts looked up
    // contain no "\r\n". The raw property keeps the breaks it was given.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Captions and fixed texts in the chosen language; edits and lists show what they hold. The
    // raw text stays what the program reads back.
    const bool bCaption = qobject_cast<QLabel*>(control) != nullptr ||
                          qobject_cast<QAbstractButton*>(control) != nullptr ||
                          qobject_cast<QGroupBox*>(control) != nullptr;
    if (bCaption) {
        shown = Platform::Translated(CDialogBuilder::kTextContext, shown);
    }
    if (auto* label = qobject_cast<QLabel*>(control)) {
        // A picture label is left alone, because setText would replace its pixmap. A label without
        // a buddy would show the '&' marks, so they are stripped unless the style says the text
        // has none.
        if (kind == ControlKind::Static) {
            label->setText((style & Ctl::NoPrefix) ? shown : StripPrefix(shown));
        }
    } else if (auto* button = qobject_cast<QPushButton*>(control)) {
        // Wraps to the button's current width and font, so both have to be set earlier; a later
        // resize does not wrap again. This branch must precede the QAbstractButton one, which
        // would also match a push button.
        button->setText((style & Ctl::MultiLine)
                            ? WrapCaption(shown, button->fontMetrics(), button->width() - 6)
                            : shown);
        if (style & Ctl::MultiLine) {
            // Read out as one line: the breaks are the layout's, not the caption's.
            button->setAccessibleName(StripPrefix(shown).simplified());
        }
    } else if (auto* check = qobject_cast<QAbstractButton*>(control)) {
        check->setText(shown);
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        group->setTitle(shown);
    } else if (auto* line = qobject_cast<QLineEdit*>(control)) {
        // textChanged fires for changes made by the program as well, so setting an edit's text
        // sends EN_CHANGE through the callback before this returns.
        line->setText(shown);
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(control)) {
        edit->setPlainText(shown);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        if (combo->isEditable()) {
            combo->setEditText(shown);
        } else {
            // MatchFixedString compares the whole text without regard to case. Without a match the
            // index is -1, which clears the selection. Neither case sends CBN_SELCHANGE, as that
            // hangs on the activated signal.
            const int index = combo->findText(shown, Qt::MatchFixedString);
            combo->setCurrentIndex(index);
        }
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        // Text that is not a number becomes 0, and the spin box limits the value to its range.
        spin->setValue(shown.toInt());
    } else {
        control->setWindowTitle(shown);
    }
}

} // namespace

// The units are measured from m_font, so m_font has to be declared before m_baseUnits in the
// class: members are initialised in declaration order.
CDialogBuilder::CDialogBuilder(const DialogTemplate& tmpl)
    : m_tmpl(tmpl), m_font(TemplateFont(tmpl.strFontName, tmpl.nFontPointSize)),
      m_baseUnits(BaseUnitsOf(m_font)) {}

QRect CDialogBuilder::ToPixels(int x, int y, int cx, int cy) const {
    const int bx = m_baseUnits.width();
    const int by = m_baseUnits.height();
    // Horizontal units are quarters of the base width, vertical ones eighths of the base height.
    // With a base of 7 by 16, (7, 10, 50, 14) becomes (12, 20, 88, 28). Position and size are
    // rounded separately, so neighbours can overlap by a pixel: x 10 and width 10 end at 18 + 18 =
    // 36, while x 20 starts at 35.
    return {MulDiv(x, bx, 4), MulDiv(y, by, 8), MulDiv(cx, bx, 4), MulDiv(cy, by, 8)};
}

QSize CDialogBuilder::ClientSize() const {
    return ToPixels(0, 0, m_tmpl.cx, m_tmpl.cy).size();
}

// Registers the substitutes for the whole application, which also covers fonts that are not made
// by TemplateFont. Repeated calls do no harm, because Qt does not add a substitute twice.
void CDialogBuilder::InstallFontSubstitutes() {
    for (const char* face : {"MS Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2", "Microsoft Sans Serif"}) {
        QFont::insertSubstitution(QString::fromLatin1(face), QStringLiteral("Liberation Sans"));
    }
    QFont::insertSubstitution(QStringLiteral("Consolas"), QStringLiteral("Liberation Mono"));
}

QFont CDialogBuilder::TemplateFont(const std::string& face, int pointSize) {
    InstallFontSubstitutes();
    qreal dpi = 96.0;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        dpi = screen->logicalDotsPerInchY();
    }
    QFont font(SubstituteFace(face));
    // Character height in whole pixels, as the templates were measured.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pointSize * dpi / 72.0))));
    font.setStyleStrategy(QFont::PreferDefault);
    return font;
}

QSize CDialogBuilder::BaseUnitsOf(const QFont& font) {
    const QFontMetricsF fm(font);
    const int width = static_cast<int>(std::ceil(
        fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))));
    // Ascent and descent each rounded up, as the layouts' character height was measured.
    const int height = static_cast<int>(std::ceil(fm.ascent()) + std::ceil(fm.descent()));
    // Average width of the 52 letters, rounded to the nearest pixel: a total of 338 gives 338 / 26
    // = 13, then (13 + 1) / 2 = 7, and 312 gives 12 and then 6.
    return {(width / 26 + 1) / 2, height};
}

// Widgets are made in template order, which is also their initial Tab order. The connections copy
// onCommand and the id, so they outlive this builder, and they use the parent as context, so they
// end with the window.
void CDialogBuilder::CreateControls(
    QWidget* parent, const CommandSink& onCommand,
    const std::function<void(const ControlTemplate&, QWidget*)>& onCreated) const {
    for (const ControlTemplate& c : m_tmpl.controls) {
        const QRect rect = ToPixels(c.x, c.y, c.cx, c.cy);
        const int nID = c.nID;
        QWidget* control = nullptr;
        switch (c.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            auto* button = new QPushButton(parent);
            // Qt makes push buttons in a dialog auto-default, which would let the focus change the
            // default button. Switched off, isDefault stays with the template's choice, and the
            // frame's Enter handling looks for that.
            button->setAutoDefault(false);
            button->setDefault(c.kind == ControlKind::DefPushButton);
            QObject::connect(button, &QPushButton::clicked, parent,
                             [onCommand, nID] { onCommand(nID, BN_CLICKED); });
            control = button;
            break;
        }
        case ControlKind::CheckBox:
        case ControlKind::RadioButton: {
            QAbstractButton* button = c.kind == ControlKind::CheckBox
                                          ? static_cast<QAbstractButton*>(new QCheckBox(parent))
                                          : new QRadioButton(parent);
            // clicked reports the user's action and not a setChecked from the program, so
            // initialising a check box sends no command.
            QObject::connect(button, &QAbstractButton::clicked, parent,
                             [onCommand, nID] { onCommand(nID, BN_CLICKED); });
            control = button;
            break;
        }
        case ControlKind::GroupBox:
            // The controls drawn inside the frame are its siblings, not its children, so hiding or
            // disabling the group box does not affect them.
            control = new CTemplateGroupBox(parent);
            control->setFocusPolicy(Qt::NoFocus);
            break;
        case ControlKind::Static:
        case ControlKind::Picture: {
            auto* label = new QLabel(parent);
            // Plain text keeps Qt from interpreting a caption that looks like markup.
            label->setTextFormat(Qt::PlainText);
            Qt::Alignment align = (c.nStyle & Ctl::Center)  ? Qt::AlignHCenter
                                  : (c.nStyle & Ctl::Right) ? Qt::AlignRight
                                                            : Qt::AlignLeft;
            align |= (c.nStyle & Ctl::CenterImage) ? Qt::AlignVCenter : Qt::AlignTop;
            label->setAlignment(c.kind == ControlKind::Picture ? Qt::AlignCenter : align);
            label->setWordWrap(c.kind == ControlKind::Static);
            // The text starts right inside the border, as the templates were measured; a framed
            // toolkit label would indent it by half a letter on its aligned sides, which pushes
            // a top-aligned line's descenders out of a one-line field.
            label->setIndent(0);
            // If several border styles are set, sunken wins over etched and etched over plain.
            if (c.nStyle & Ctl::Sunken) {
                label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            } else if (c.nStyle & Ctl::Etched) {
                label->setFrameStyle(QFrame::Box | QFrame::Sunken);
            } else if (c.nStyle & Ctl::Border) {
                label->setFrameStyle(QFrame::Box | QFrame::Plain);
            }
            if (c.kind == ControlKind::Picture) {
                // The image is a square of the shorter side, centred by the label: a field of 40
                // by 30 gets one of 30 by 30.
                const int side = std::min(rect.width(), rect.height());
                label->setPixmap(Resources::LoadImage(c.nImage, QSize(side, side)));
            }
            if (c.nStyle & Ctl::Notify) {
                label->installEventFilter(new CStaticNotifier(label, nID, onCommand));
            }
            control = label;
            break;
        }
        case ControlKind::Edit:
            if (c.nStyle & Ctl::MultiLine) {
                auto* edit = new QPlainTextEdit(parent);
                edit->setReadOnly(c.nStyle & Ctl::ReadOnly);
                // Has to follow setReadOnly, which sets the interaction flags itself and would
                // undo this.
                if (c.nStyle & Ctl::ReadOnly) {
                    // A caret shows where the focus is, and the keyboard can read and select the text.
                    edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
                }
                edit->setVerticalScrollBarPolicy((c.nStyle & Ctl::VScroll) ? Qt::ScrollBarAlwaysOn
                                                                           : Qt::ScrollBarAlwaysOff);
                edit->setHorizontalScrollBarPolicy((c.nStyle & Ctl::HScroll) ? Qt::ScrollBarAlwaysOn
                                                                             : Qt::ScrollBarAlwaysOff);
                // A horizontal scroll bar goes with unwrapped lines; without one, lines wrap at
                // the widget's width.
                edit->setLineWrapMode((c.nStyle & Ctl::HScroll) ? QPlainTextEdit::NoWrap
                                                                : QPlainTextEdit::WidgetWidth);
                // Tab moves on to the next control instead of inserting a tab character.
                edit->setTabChangesFocus(true);
                if (!(c.nStyle & Ctl::Border)) {
                    edit->setFrameStyle(QFrame::NoFrame);
                }
                QObject::connect(edit, &QPlainTextEdit::textChanged, parent,
                                 [onCommand, nID] { onCommand(nID, EN_CHANGE); });
                control = edit;
            } else {
                auto* edit = new QLineEdit(parent);
                edit->setReadOnly(c.nStyle & Ctl::ReadOnly);
                edit->setFrame(c.nStyle & Ctl::Border);
                if (c.nStyle & Ctl::Password) {
                    edit->setEchoMode(QLineEdit::Password);
                }
                if (c.nStyle & Ctl::Number) {
                    // The pattern also matches the empty string, so the user can clear the field.
                    edit->setValidator(
                        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
                }
                QObject::connect(edit, &QLineEdit::textChanged, parent,
                                 [onCommand, nID] { onCommand(nID, EN_CHANGE); });
                control = edit;
            }
            break;
        case ControlKind::ComboBox: {
            auto* combo = new QComboBox(parent);
            // activated fires when the user picks an entry, even the current one again, and not
            // when the program sets the index.
            QObject::connect(combo, &QComboBox::activated, parent,
                             [onCommand, nID] { onCommand(nID, CBN_SELCHANGE); });
            control = combo;
            break;
        }
        case ControlKind::ListBox: {
            auto* list = new QListWidget(parent);
            if (c.nStyle & Ctl::Notify) {
                // Unlike the combo box, this also fires when the program changes the current row.
                QObject::connect(list, &QListWidget::currentRowChanged, parent,
                                 [onCommand, nID] { onCommand(nID, LBN_SELCHANGE); });
                QObject::connect(list, &QListWidget::itemDoubleClicked, parent,
                                 [onCommand, nID] { onCommand(nID, LBN_DBLCLK); });
            }
            control = list;
            break;
        }
        case ControlKind::Spin:
            control = new QSpinBox(parent);
            break;
        }

        // The order from here on matters: ApplyText reads the two properties, the size hint and
        // the indicator height depend on the font, and a multi-line button wraps to the width set
        // by setGeometry.
        control->setProperty(kKind, static_cast<int>(c.kind));
        control->setProperty(kStyle, c.nStyle);
        control->setFont(m_font);
        QRect geometry = rect;
        if (c.kind == ControlKind::ComboBox) {
            // The template's height includes the dropped-down list.
            geometry.setHeight(std::min(rect.height(), control->sizeHint().height()));
        } else if (c.kind == ControlKind::CheckBox || c.kind == ControlKind::RadioButton) {
            // The old check mark fitted a line of the template font; this style's is taller.
            // Grow about the same middle rather than cut the mark off.
            const int needed = control->style()->pixelMetric(c.kind == ControlKind::CheckBox
                                                                 ? QStyle::PM_IndicatorHeight
                                                                 : QStyle::PM_ExclusiveIndicatorHeight,
                                                             nullptr, control);
            if (needed > geometry.height()) {
                // setHeight keeps the top edge, so the top moves up first. With 20 needed, height
                // 13 and y 50, the top goes to 47 and the control covers 47 to 66 instead of 50 to
                // 62.
                geometry.adjust(0, -(needed - geometry.height()) / 2, 0, 0);
                geometry.setHeight(needed);
            }
        }
        control->setGeometry(geometry);
        if (c.kind != ControlKind::Picture) {
            ApplyText(control, Platform::FromAnsi(c.strText));
        }
        if (c.nStyle & Ctl::NoTabStop) {
            // Leaves the control out of the Tab order while a mouse click can still focus it.
            control->setFocusPolicy(Qt::ClickFocus);
        }
        control->setEnabled(!(c.nStyle & Ctl::Disabled));
        control->setVisible(!(c.nStyle & Ctl::Hidden));
        // Called last, so the receiver gets a control with its final geometry, text and state.
        onCreated(c, control);
    }
}

void CDialogBuilder::SetControlText(QWidget* control, const std::string& text) {
    if (control != nullptr) {
        ApplyText(control, Platform::FromAnsi(text));
    }
}

std::string CDialogBuilder::GetControlText(const QWidget* control) {
    if (control == nullptr) {
        return {};
    }
    QString text;
    // Controls the user can change are read live and tested first, because their raw text property
    // goes stale as soon as something is typed or picked.
    if (const auto* line = qobject_cast<const QLineEdit*>(control)) {
        text = line->text();
    } else if (const auto* edit = qobject_cast<const QPlainTextEdit*>(control)) {
        text = edit->toPlainText();
    } else if (const auto* combo = qobject_cast<const QComboBox*>(control)) {
        text = combo->currentText();
    } else if (const auto* spin = qobject_cast<const QSpinBox*>(control)) {
        text = QString::number(spin->value());
    } else if (control->property(kRawText).isValid()) {
        // The raw text still has the line breaks it was set with, so it goes through plain ToAnsi,
        // while the live texts below carry Qt's "\n" and go through ToAnsiLines.
        return Platform::ToAnsi(control->property(kRawText).toString());
    } else {
        // Reached by a control that never went through ApplyText, such as a picture.
        text = control->windowTitle();
    }
    return Platform::ToAnsiLines(text);
}
