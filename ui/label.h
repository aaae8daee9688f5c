#pragma once

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

#include "ui/label_format.h"

class QPainter;
class QRect;
class QWidget;
class LabelWidget;

// A parent widget that wants to hear of clicks on its labels implements this; the label finds
// it by dynamic_cast on its parent widget when it is clicked with notification on.
class LabelClickSink {
public:
    virtual void OnNotify(int controlId, int code) = 0;

protected:
    ~LabelClickSink() = default;
};

// A static text control that paints itself: its own font description and font, a text colour,
// a background (the palette's button face, a solid colour, a horizontal gradient, or none),
// an emboss pass, text rotated about the centre, blinking, and click actions (open a link or
// a mailto: address, or notify the parent).
//
// CLabel is not a QWidget: it owns a widget that it creates when attached to a template
// control (SubclassWindow), so it can be a plain member of a dialog. Before that, operations
// change the label's settings only; ChangeText does nothing.
//
// Not thread-safe: every operation and the painting run on the UI thread. Callers on other
// threads carry their calls over to it.
class CLabel {
public:
    static constexpr int TIMER_BLINK = 1;
    static constexpr int kBlinkIntervalMs = 500;
    static constexpr int NM_LABELCLICK = 0x8200;

    enum LinkMode { LINK_NONE = 0, LINK_OPEN = 1, LINK_MAIL = 2 };
    enum BlinkMode { BLINK_NONE = 0, BLINK_TEXT = 1, BLINK_BACKGROUND = 2 };

    // Opens a link for a click; returns whether something was opened.
    using UrlOpener = std::function<bool(const QUrl&)>;

    CLabel();
    virtual ~CLabel();
    CLabel(const CLabel&) = delete;
    CLabel& operator=(const CLabel&) = delete;

    // Takes the control's place: its parent, geometry, stacking, visibility, text (a QLabel's
    // text, else the control's "windowText" property), font, object name and the static style
    // bits given here; then deletes the control. Attaching again replaces the earlier widget.
    void SubclassWindow(QWidget* control, std::uint32_t style);

    QWidget* Window() const;  // null before attaching or once the widget is gone
    QString Text() const;     // the window text; empty without a window
    std::uint32_t Style() const { return m_style; }
    std::uint32_t ExStyle() const { return m_exStyle; }
    void SetDlgCtrlID(int id) { m_controlId = id; }
    int DlgCtrlID() const { return m_controlId; }
    // Replaces the way clicks open links (QDesktopServices::openUrl); null restores it.
    void SetUrlOpener(UrlOpener opener);

    const LogFont& LogFontData() const { return m_logFont; }
    const QFont& LabelFont() const { return m_labelFont; }
    const std::optional<QColor>& OwnBrush() const { return m_ownBrush; }

    // Every operation returns the label, so calls chain.
    virtual CLabel& ChangeBackground(COLORREF colour, COLORREF gradientEnd, bool gradient);
    virtual CLabel& ChangeTextColour(COLORREF colour);
    virtual CLabel& ChangeText(const QString& text);
    virtual CLabel& ChangeBold(bool bold);
    virtual CLabel& ChangeFaceName(const QString& face, std::uint8_t charSet);
    virtual CLabel& ChangeUnderline(bool underline);
    virtual CLabel& ChangeItalic(bool italic);
    // Height for the size on the label's screen; every other font field stays.
    virtual CLabel& ChangePointSize(int points);
    virtual CLabel& ChangeSunkenEdge(bool sunken);
    virtual CLabel& ChangeFrame(bool frame);
    virtual CLabel& ChangeTransparency(bool transparent);
    // Blinking starts in the hidden phase and does not repaint by itself.
    virtual CLabel& BlinkText(bool blink);
    // The background shows the button face instead of its own colour or gradient in the
    // hidden phase, and only while the timer runs. Stopping leaves the blink mode as it was.
    virtual CLabel& BlinkBackground(bool blink);
    // Clicks and the hover cursor act only while a link mode is on (SS_NOTIFY set).
    virtual CLabel& EnableOpenLink(bool link, bool notify);
    virtual CLabel& ChangeHoverCursor(std::optional<QCursor> cursor);
    virtual CLabel& ChangeEmboss(bool emboss, bool downRight);
    virtual CLabel& ChangeAngle(int degrees, bool rotate);
    virtual CLabel& ChangeEmbossColour(COLORREF colour);
    virtual CLabel& ChangeLogFont(const LogFont& font);
    virtual CLabel& EnableMailTo(bool mail, bool notify);
    virtual CLabel& ChangeLinkTarget(const QString& target);

protected:
    // Handlers the widget forwards its events to.
    virtual void OnTimer();
    virtual void OnLButtonDown();
    // Applies the hover cursor; true when the label set one.
    virtual bool OnSetCursor();
    // The palette changed: the face follows its button colour, the text colour does not.
    virtual void OnSysColorChange();
    virtual void OnPaint();

    void RedrawLabel();

private:
    friend class LabelWidget;

    void RebuildFont();
    void ChangeLinkMode(LinkMode mode, bool notify);
    void ApplyStyleToWidget();
    void StopBlinkTimer();
    void StartBlinkTimer();
    int ScreenDpi() const;
    // Background, text and emboss pass on a surface whose client area is rc.
    void Compose(QPainter& painter, const QRect& rc, const QString& text) const;
    void PaintFrame(QPainter& painter) const;
    QColor SolidBrushColour() const;

    COLORREF m_textColour;
    COLORREF m_embossColour = RGB(255, 255, 255);
    QColor m_faceBrush;
    std::optional<QColor> m_ownBrush;
    LogFont m_logFont;
    QFont m_labelFont;
    bool m_blinkPhase = false;
    bool m_blinkTimer = false;  // the blink timer runs
    LinkMode m_linkMode = LINK_NONE;
    bool m_transparent = false;
    bool m_emboss = false;
    bool m_notifyParent = false;
    bool m_rotated = false;
    BlinkMode m_blinkMode = BLINK_NONE;
    std::optional<QCursor> m_hoverCursor;
    bool m_embossDownRight = false;
    bool m_gradient = false;
    COLORREF m_gradientEnd = 0;
    COLORREF m_backColour = 0;
    QString m_linkTarget;

    std::uint32_t m_style = 0;
    std::uint32_t m_exStyle = 0;
    int m_controlId = 0;
    UrlOpener m_urlOpener;
    QPointer<LabelWidget> m_widget;
};
