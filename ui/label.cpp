/*
 * Draws a text label with the styles, LOGFONT-like fonts and notifications of a Win32 static
 * control on top of a Qt widget. SubclassWindow swaps an existing control for a LabelWidget, which
 * forwards its paint, mouse, timer, cursor and palette events to the CLabel. The Change... methods
 * store state and then repaint, or pass style bits through ApplyStyleToWidget. OnPaint draws the
 * frame and lets Compose draw background and text from that state. Blinking is a timer that flips
 * m_blinkPhase before each repaint.
 */
#include "ui/label.h"

#include <QDesktopServices>
#include <QDir>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimerEvent>
#include <QWidget>
#include <cmath>
#include <utility>

// The label's window: holds the window text and the blink timer, and hands its events to the
// label that owns it.
class LabelWidget final : public QWidget {
public:
    LabelWidget(CLabel* owner, QWidget* parent) : QWidget(parent), m_owner(owner) {}

    // Comes before the widget is deleted, so events arriving during its destruction no longer
    // reach the label.
    void Detach() { m_owner = nullptr; }

    // The text lives here, not in CLabel, so Text() is empty and ChangeText does nothing until
    // SubclassWindow has made a widget.
    QString text;
    // 0 means no timer is running; startTimer also returns 0 when it fails.
    int blinkTimerId = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_owner) {
            m_owner->OnPaint();
        }
    }

    void mousePressEvent(QMouseEvent* event) override {
        // Without SS_NOTIFY a static takes no clicks; they belong to what lies beneath.
        if (!m_owner || !(m_owner->Style() & SS_NOTIFY)) {
            event->ignore();
            return;
        }
        if (event->button() == Qt::LeftButton) {
            m_owner->OnLButtonDown();
        }
        event->accept();
    }

    void timerEvent(QTimerEvent* event) override {
        // Other timers of the widget go on to QWidget.
        if (m_owner && blinkTimerId != 0 && event->timerId() == blinkTimerId) {
            m_owner->OnTimer();
            return;
        }
        QWidget::timerEvent(event);
    }

    void enterEvent(QEnterEvent* event) override {
        if (m_owner) {
            m_owner->OnSetCursor();
        }
        QWidget::enterEvent(event);
    }

    void changeEvent(QEvent* event) override {
        // The base class goes first; the label then reads its face colour from the changed
        // palette.
        QWidget::changeEvent(event);
        if (m_owner && event->type() == QEvent::PaletteChange) {
            m_owner->OnSysColorChange();
        }
    }

private:
    CLabel* m_owner;
};

namespace {

bool OpenWithDesktop(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

// Looks at the family the font resolves to, since the requested one may not be installed.
std::uint8_t CharSetOf(const QFont& font) {
    const QList<QFontDatabase::WritingSystem> systems =
        QFontDatabase::writingSystems(QFontInfo(font).family());
    return systems.contains(QFontDatabase::SimplifiedChinese) ? GB2312_CHARSET : DEFAULT_CHARSET;
}

}  // namespace

// There is no widget yet, so the colours come from the application's palette. SubclassWindow later
// reads the face colour again from the widget but leaves the text colour alone.
CLabel::CLabel()
    : m_textColour(ToColorRef(QGuiApplication::palette().color(QPalette::WindowText))),
      m_faceBrush(QGuiApplication::palette().color(QPalette::Button)),
      m_urlOpener(OpenWithDesktop) {}

CLabel::~CLabel() {
    if (LabelWidget* widget = m_widget.data()) {
        widget->Detach();
        delete widget;
    }
}

// Takes over the control's name, geometry, text, font, layout place and visibility, then deletes
// it, so the caller's pointer is dead afterwards. A second call discards the earlier widget with
// its blink timer and replaces style and font; colours and link settings stay.
void CLabel::SubclassWindow(QWidget* control, std::uint32_t style) {
    if (!control) {
        return;
    }
    if (LabelWidget* old = m_widget.data()) {
        StopBlinkTimer();
        old->Detach();
        delete old;
    }
    QWidget* parent = control->parentWidget();
    auto* widget = new LabelWidget(this, parent);
    m_widget = widget;
    m_style = style;

    widget->setObjectName(control->objectName());
    widget->setGeometry(control->geometry());
    if (auto* label = qobject_cast<QLabel*>(control)) {
        widget->text = label->text();
    } else {
        // A control that is no QLabel passes its text in the windowText property; without it the
        // text is empty.
        widget->text = control->property("windowText").toString();
    }
    if (parent) {
        if (QLayout* layout = parent->layout()) {
            // replaceWidget hands back the old layout item, which the caller must delete, or null
            // when the control was not in the layout. The control itself lives on for the steps
            // below.
            delete layout->replaceWidget(control, widget);
        }
        // A new child starts on top of its siblings; this gives it the control's place in the
        // stacking order.
        widget->stackUnder(control);
    }

    // The face the control's font resolved to: a family list's first entry may be missing here.
    QFont font = control->font();
    font.setFamily(QFontInfo(font).family());
    m_logFont = LogFontFromFont(font, ScreenDpi(), CharSetOf(font));
    RebuildFont();
    m_faceBrush = widget->palette().color(QPalette::Button);
    ApplyStyleToWidget();
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    widget->setHidden(control->isHidden());
    // Comes last because font, stacking and visibility are read from the control above.
    delete control;
}

QWidget* CLabel::Window() const {
    return m_widget.data();
}

QString CLabel::Text() const {
    return m_widget ? m_widget->text : QString();
}

void CLabel::SetUrlOpener(UrlOpener opener) {
    // An empty opener brings back the desktop's, so OnLButtonDown can call m_urlOpener without a
    // check.
    m_urlOpener = opener ? std::move(opener) : UrlOpener(OpenWithDesktop);
}

// A plain colour fills m_ownBrush. A gradient leaves it empty, so SolidBrushColour falls back to
// the face colour, which is then also the colour of blinked-out text.
CLabel& CLabel::ChangeBackground(COLORREF colour, COLORREF gradientEnd, bool gradient) {
    m_backColour = colour;
    m_gradientEnd = gradientEnd;
    m_gradient = gradient;
    m_ownBrush.reset();
    if (!gradient) {
        m_ownBrush = ToQColor(colour);
    }
    RedrawLabel();
    return *this;
}

CLabel& CLabel::ChangeTextColour(COLORREF colour) {
    m_textColour = colour;
    RedrawLabel();
    return *this;
}

CLabel& CLabel::ChangeText(const QString& text) {
    if (m_widget) {
        m_widget->text = text;
        RedrawLabel();
    }
    return *this;
}

CLabel& CLabel::ChangeBold(bool bold) {
    // Any other weight is lost: turning bold off gives FW_NORMAL, not the weight set before.
    m_logFont.weight = bold ? FW_BOLD : FW_NORMAL;
    RebuildFont();
    RedrawLabel();
    return *this;
}

CLabel& CLabel::ChangeFaceName(const QString& face, std::uint8_t charSet) {
    m_logFont.charSet = charSet;
    SetFaceName(m_logFont, face.toStdString());
    RebuildFont();
    RedrawLabel();
    return *this;
}

CLabel& CLabel::ChangeUnderline(bool underline) {
    m_logFont.underline = underline ? 1 : 0;
    RebuildFont();
    RedrawLabel();
    return *this;
}

CLabel& CLabel::ChangeItalic(bool italic) {
    m_logFont.italic = italic ? 1 : 0;
    RebuildFont();
    RedrawLabel();
    return *this;
}

CLabel& CLabel::ChangePointSize(int points) {
    m_logFont.height = PointSizeToHeight(points, ScreenDpi());
    // As in a LOGFONT, width 0 lets the width follow the height; a width kept from the old size
    // would distort the letters.
    m_logFont.width = 0;
    RebuildFont();
    RedrawLabel();
    return *this;
}

CLabel& CLabel::ChangeSunkenEdge(bool sunken) {
    m_exStyle = sunken ? (m_exStyle | WS_EX_STATICEDGE) : (m_exStyle & ~WS_EX_STATICEDGE);
    ApplyStyleToWidget();
    return *this;
}

CLabel& CLabel::ChangeFrame(bool frame) {
    m_style = frame ? (m_style | WS_BORDER) : (m_style & ~WS_BORDER);
    ApplyStyleToWidget();
    return *this;
}

CLabel& CLabel::ChangeTransparency(bool transparent) {
    m_transparent = transparent;
    m_exStyle |= WS_EX_TRANSPARENT;
    ApplyStyleToWidget();
    RedrawLabel();
    return *this;
}

// The old timer is stopped first, so repeated calls do not pile up timers. The phase starts false,
// which Compose draws as hidden: the first tick makes it true and shows the text, the second hides
// it.
CLabel& CLabel::BlinkText(bool blink) {
    StopBlinkTimer();
    if (blink) {
        m_blinkPhase = false;
        StartBlinkTimer();
        m_blinkMode = BLINK_TEXT;
    } else {
        m_blinkMode = BLINK_NONE;
    }
    return *this;
}

CLabel& CLabel::BlinkBackground(bool blink) {
    StopBlinkTimer();
    if (blink) {
        m_blinkPhase = false;
        StartBlinkTimer();
        m_blinkMode = BLINK_BACKGROUND;
    }
    return *this;
}

// Shares m_linkMode with EnableMailTo: the later call wins, and switching either off ends both.
CLabel& CLabel::EnableOpenLink(bool link, bool notify) {
    ChangeLinkMode(link ? LINK_OPEN : LINK_NONE, notify);
    return *this;
}

// An empty cursor removes the label's own. A given one shows only while SS_NOTIFY is set, that is,
// while a link mode or the original style asks for clicks.
CLabel& CLabel::ChangeHoverCursor(std::optional<QCursor> cursor) {
    m_hoverCursor = std::move(cursor);
    OnSetCursor();
    return *this;
}

CLabel& CLabel::ChangeEmboss(bool emboss, bool downRight) {
    m_emboss = emboss;
    m_embossDownRight = downRight;
    RedrawLabel();
    return *this;
}

CLabel& CLabel::ChangeAngle(int degrees, bool rotate) {
    // LOGFONT angles are tenths of a degree: 30 degrees are stored as 300. The text is turned in
    // Compose only when rotate is true.
    m_logFont.escapement = degrees * 10;
    m_logFont.orientation = degrees * 10;
    m_rotated = rotate;
    RebuildFont();
    RedrawLabel();
    return *this;
}

CLabel& CLabel::ChangeEmbossColour(COLORREF colour) {
    m_embossColour = colour;
    RedrawLabel();
    return *this;
}

CLabel& CLabel::ChangeLogFont(const LogFont& font) {
    m_logFont = font;
    // The caller's array may be filled to its last byte; this keeps the name terminated.
    m_logFont.faceName[sizeof m_logFont.faceName - 1] = '\0';
    RebuildFont();
    RedrawLabel();
    return *this;
}

CLabel& CLabel::EnableMailTo(bool mail, bool notify) {
    ChangeLinkMode(mail ? LINK_MAIL : LINK_NONE, notify);
    return *this;
}

// Used by LINK_OPEN alone; a mail link takes its address from the label's text.
CLabel& CLabel::ChangeLinkTarget(const QString& target) {
    m_linkTarget = target;
    return *this;
}

void CLabel::OnTimer() {
    m_blinkPhase = !m_blinkPhase;
    RedrawLabel();
}

void CLabel::OnLButtonDown() {
    // Notifying replaces opening: the click goes to the direct parent if that is a LabelClickSink,
    // is dropped otherwise, and no link is opened in either case.
    if (m_notifyParent) {
        if (m_widget) {
            if (auto* sink = dynamic_cast<LabelClickSink*>(m_widget->parentWidget())) {
                sink->OnNotify(m_controlId, NM_LABELCLICK);
            }
        }
        return;
    }
    const QString text = Text();
    QUrl url;
    switch (m_linkMode) {
        case LINK_OPEN:
            // Like the shell: an existing file relative to the working folder, else a URL.
            url = QUrl::fromUserInput(m_linkTarget.isEmpty() ? text : m_linkTarget,
                                      QDir::currentPath());
            break;
        case LINK_MAIL:
            url = QUrl(QStringLiteral("mailto:") + text);
            break;
        case LINK_NONE:
            return;
    }
    // Input that yields no usable URL, such as an empty label without a target, opens nothing.
    if (url.isValid() && !url.isEmpty()) {
        m_urlOpener(url);
    }
}

// True when the label's own cursor was set. Otherwise the cursor is unset, and Qt shows the one
// inherited from the parent.
bool CLabel::OnSetCursor() {
    if (!m_widget) {
        return false;
    }
    if (m_hoverCursor && (m_style & SS_NOTIFY)) {
        m_widget->setCursor(*m_hoverCursor);
        return true;
    }
    m_widget->unsetCursor();
    return false;
}

void CLabel::OnSysColorChange() {
    m_faceBrush = m_widget ? m_widget->palette().color(QPalette::Button)
                           : QGuiApplication::palette().color(QPalette::Button);
    RedrawLabel();
}

// Must run inside the widget's paintEvent, where Qt allows painting on it. The frame lies in the
// margins that ApplyStyleToWidget reserved: with border and sunken edge, a 100 by 20 widget leaves
// 96 by 16 for Compose.
void CLabel::OnPaint() {
    if (!m_widget) {
        return;
    }
    QPainter painter(m_widget.data());
    PaintFrame(painter);
    const QRect client = m_widget->contentsRect();
    if (client.isEmpty()) {
        return;
    }
    // Starts at 0,0 so that Compose works in the same coordinates for both ways below; each adds
    // the margin offset itself.
    const QRect rc(0, 0, client.width(), client.height());
    const QString text = m_widget->text;
    // A transparent label is painted directly, since an off-screen surface would cover what should
    // show through. The clip keeps long text off the frame.
    if (m_transparent) {
        painter.translate(client.topLeft());
        painter.setClipRect(rc);
        Compose(painter, rc, text);
        return;
    }
    // Composed off screen and put on in one go, so the label never flickers.
    const qreal ratio = m_widget->devicePixelRatioF();
    // Sized in device pixels and rounded up: 101 units at a ratio of 1.25 are 126.25, so 127.
    // Rounding down would leave a strip at the edge uncovered.
    QPixmap surface(static_cast<int>(std::ceil(rc.width() * ratio)),
                    static_cast<int>(std::ceil(rc.height() * ratio)));
    surface.setDevicePixelRatio(ratio);
    {
        // The block ends this painter before the surface is drawn. A new pixmap has undefined
        // contents, but Compose fills all of rc because the label is not transparent here.
        QPainter surfacePainter(&surface);
        Compose(surfacePainter, rc, text);
    }
    painter.drawPixmap(client.topLeft(), surface);
}

void CLabel::RedrawLabel() {
    if (!m_widget) {
        return;
    }
    // repaint is immediate and calls OnPaint before it returns, so a method must finish changing
    // state before it redraws. The parent's area is updated as well, because old text of a
    // transparent label goes away only when what lies beneath is drawn again.
    m_widget->repaint();
    if (QWidget* parent = m_widget->parentWidget()) {
        parent->update(m_widget->geometry());
    }
}

void CLabel::RebuildFont() {
    m_labelFont = FontFromLogFont(m_logFont);
}

// SS_NOTIFY follows the mode, so LINK_NONE lets clicks through to what lies beneath, and notify
// has no effect then.
void CLabel::ChangeLinkMode(LinkMode mode, bool notify) {
    m_linkMode = mode;
    m_notifyParent = notify;
    m_style = mode != LINK_NONE ? (m_style | SS_NOTIFY) : (m_style & ~SS_NOTIFY);
    ApplyStyleToWidget();
}

void CLabel::ApplyStyleToWidget() {
    if (!m_widget) {
        return;
    }
    // A static without SS_NOTIFY lets the mouse through to what lies beneath.
    m_widget->setAttribute(Qt::WA_TransparentForMouseEvents, !(m_style & SS_NOTIFY));
    // Tells Qt not to clear the background, which holds because frame and Compose together cover
    // the whole widget; a transparent label does not.
    m_widget->setAttribute(Qt::WA_OpaquePaintEvent, !m_transparent);
    // One pixel for each edge, 0 to 2 in all. It must match the line widths in PaintFrame, or the
    // text area would overlap the frame.
    const int edge = ((m_style & WS_BORDER) ? 1 : 0) + ((m_exStyle & WS_EX_STATICEDGE) ? 1 : 0);
    m_widget->setContentsMargins(edge, edge, edge, edge);
    OnSetCursor();
}

void CLabel::StopBlinkTimer() {
    if (m_widget && m_widget->blinkTimerId != 0) {
        m_widget->killTimer(m_widget->blinkTimerId);
        m_widget->blinkTimerId = 0;
    }
    m_blinkTimer = false;
}

// Call StopBlinkTimer first: a timer still running would lose its id here and could no longer be
// stopped.
void CLabel::StartBlinkTimer() {
    if (m_widget) {
        m_widget->blinkTimerId = m_widget->startTimer(kBlinkIntervalMs);
        m_blinkTimer = m_widget->blinkTimerId != 0;
    }
}

int CLabel::ScreenDpi() const {
    const QScreen* screen = m_widget ? m_widget->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        // With no screen to ask, the usual 96 dots per inch are assumed.
        return 96;
    }
    return static_cast<int>(std::lround(screen->logicalDotsPerInchY()));
}

QColor CLabel::SolidBrushColour() const {
    return m_ownBrush ? *m_ownBrush : m_faceBrush;
}

void CLabel::Compose(QPainter& painter, const QRect& rc, const QString& text) const {
    if (!m_transparent) {
        // The timer is checked too because BlinkBackground(false) leaves the mode as it is; once
        // the timer is stopped, the background shows whatever the phase.
        const bool backgroundHidden =
            m_blinkMode == BLINK_BACKGROUND && m_blinkTimer && !m_blinkPhase;
        if (backgroundHidden) {
            painter.fillRect(rc, m_faceBrush);
        } else if (!m_gradient) {
            painter.fillRect(rc, SolidBrushColour());
        } else {
            for (const GradientBand& band :
                 GradientBands(rc.left(), rc.left() + rc.width(), m_backColour, m_gradientEnd)) {
                // QRect includes both corner points, so band.right is painted too, whereas the end
                // passed to GradientBands lies one past the last pixel.
                painter.fillRect(QRect(QPoint(band.x, rc.top()), QPoint(band.right, rc.bottom())),
                                 ToQColor(band.colour));
            }
        }
    }

    QColor textColour = ToQColor(m_textColour);
    // Hidden text is still drawn, in the solid background colour.
    if (m_blinkMode == BLINK_TEXT && !m_blinkPhase) {
        textColour = SolidBrushColour();
    }
    painter.setFont(m_labelFont);
    painter.setPen(textColour);

    if (m_rotated) {
        // Baseline from the centre along the escapement; Qt's y axis points down.
        painter.save();
        painter.translate(rc.width() / 2, rc.height() / 2);
        // Escapement counts counterclockwise and QPainter turns clockwise, hence the minus: 300
        // becomes -30 degrees. Rotated text returns below without the style's alignment and
        // without embossing.
        painter.rotate(-m_logFont.escapement / 10.0);
        painter.drawText(QPointF(0, 0), text);
        painter.restore();
        return;
    }

    const int flags = QtTextFlags(TextFormatFor(m_style, text));
    painter.drawText(rc, flags, text);
    // The second copy is drawn over the first, one pixel down and right or one up and left.
    if (m_emboss) {
        const int offset = m_embossDownRight ? 1 : -1;
        painter.setPen(ToQColor(m_embossColour));
        painter.drawText(rc.translated(offset, offset), flags, text);
    }
}

// Needs m_widget, which OnPaint has checked. The border is drawn outermost and r then shrinks by
// one pixel, so the sunken edge lies inside it.
void CLabel::PaintFrame(QPainter& painter) const {
    QRect r = m_widget->rect();
    const QPalette& palette = m_widget->palette();
    if (m_style & WS_BORDER) {
        const QColor colour = palette.color(QPalette::Shadow);
        painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), colour);
        painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), colour);
        painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), colour);
        painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), colour);
        r.adjust(1, 1, -1, -1);
    }
    if ((m_exStyle & WS_EX_STATICEDGE) && !r.isEmpty()) {
        // Sunken: light from the top left, so shadow there and highlight opposite.
        const QColor shadow = palette.color(QPalette::Dark);
        const QColor light = palette.color(QPalette::Light);
        // The light sides go first, so the shadow drawn after them takes the two shared corners,
        // top right and bottom left.
        painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), light);
        painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), light);
        painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), shadow);
        painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), shadow);
    }
}
