/*
 * Builds a fixed-size Qt dialog from a dialog template and routes its events to handlers. The
 * constructor sets the font first, measures the dialog units from it, then makes, places and
 * stacks the controls and records them by id. Button clicks go through OnCommand, while Enter,
 * Escape, the close button, timers and context menus arrive as Qt events and end in the matching
 * On... handler. Timers are known by the caller's own numbers, which m_timers maps to Qt's timer
 * ids.
 */
#include "platform/window/dialog_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QStyle>
#include <QTimerEvent>
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/window/font_scale.h"
#include "platform/window/list_view.h"
#include "platform/window/native_title.h"
#include "platform/window/template_font.h"
#include "platform/window/ui_thread.h"

namespace platform {
namespace {

// SetTimer raises shorter periods to this; a period of 0 would otherwise fire on every pass of the
// event loop.
constexpr int kMinimumTimerMs = 10;
constexpr int kIconSize = 32;  // icon statics size themselves to the icon

// The Chinese names must match exactly, the Latin ones in any case. FontFamiliesFor leaves such a
// face out and starts with its own list instead.
bool IsSongFace(const QString& face) {
    return face == QString::fromUtf8("宋体") || face == QString::fromUtf8("新宋体") ||
           face.compare(QLatin1String("SimSun"), Qt::CaseInsensitive) == 0 ||
           face.compare(QLatin1String("NSimSun"), Qt::CaseInsensitive) == 0;
}

// A static's text, drawn as a QLabel draws plain text but StaticTextRaise higher.
class StaticText final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Only the top edge moves up, so top-aligned text rises by the whole amount and vertically
        // centred text by about half of it.
        const QRect area = contentsRect().adjusted(0, -StaticTextRaise(font()), 0, 0);
        const int flags = int(QStyle::visualAlignment(layoutDirection(), alignment())) |
                          (wordWrap() ? Qt::TextWordWrap : 0);
        style()->drawItemText(&painter, area, flags, palette(), isEnabled(), text(),
                              foregroundRole());
    }
};

Qt::WindowFlags FrameFlags(std::uint32_t style) {
    // Fixed size, so never a maximise box; the window manager gets exactly these buttons.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (style & kStyleMinimizeBox) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    return flags;
}

}  // namespace

// Qt tries the families in order, so a face other than Song goes in front and the fixed list
// serves as its fallback. An empty or blank face gives the fixed list alone.
QStringList FontFamiliesFor(const std::string& face) {
    QStringList families{QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"),
                         QStringLiteral("AR PL SungtiL GB"), QStringLiteral("Noto Serif CJK SC"),
                         QStringLiteral("WenQuanYi Zen Hei")};
    QString name = QString::fromUtf8(face.data(), static_cast<qsizetype>(face.size())).trimmed();
    if (!name.isEmpty() && !IsSongFace(name)) {
        families.prepend(name);
    }
    return families;
}

Qt::Alignment StaticTextAlignment(std::uint32_t style) {
    Qt::Alignment horizontal = Qt::AlignLeft;
    switch (style & kStaticTypeMask) {
        case kStaticCenter:
            horizontal = Qt::AlignHCenter;
            break;
        case kStaticRight:
            horizontal = Qt::AlignRight;
            break;
        default:
            break;
    }
    return horizontal | ((style & kStaticCenterImage) ? Qt::AlignVCenter : Qt::AlignTop);
}

// Only the plain left, centred and right types wrap; any other type value stays on one line.
bool StaticWordWrap(std::uint32_t style) {
    // A vertically centred static shows one line.
    if (style & kStaticCenterImage) {
        return false;
    }
    std::uint32_t type = style & kStaticTypeMask;
    return type == kStaticLeft || type == kStaticCenter || type == kStaticRight;
}

// The raise is the font's designed descent in pixels less the descent Qt reports, never below 0.
// With usWinDescent 300, 1000 units per em and a 20 pixel font, the designed descent is 6; if Qt
// reports 4, the text goes up by 2. A font without a usable OS/2 table gives 0, which leaves the
// text where QLabel would put it.
int StaticTextRaise(const QFont& font) {
    const QRawFont raw = QRawFont::fromFont(font);
    const QByteArray os2 = raw.fontTable("OS/2");
    constexpr int kWinDescentAt = 76;  // usWinDescent, big-endian, in font units
    if (!raw.isValid() || raw.unitsPerEm() <= 0 || os2.size() < kWinDescentAt + 2) {
        return 0;
    }
    // Without the casts a byte of 0x80 or more could be negative where char is signed, and spoil
    // the sum.
    const int winDescent = (static_cast<unsigned char>(os2[kWinDescentAt]) << 8) |
                           static_cast<unsigned char>(os2[kWinDescentAt + 1]);
    const int designed = qRound(winDescent * raw.pixelSize() / raw.unitsPerEm());
    return std::max(0, designed - QFontMetrics(font).descent());
}

// Drops each prefix '&' and keeps the character after it, whatever it is: "&Open" becomes "Open",
// "A && B" becomes "A & B", and a lone '&' at the end vanishes. With kStaticNoPrefix the text is
// shown unchanged.
QString StaticDisplayText(const QString& text, std::uint32_t style) {
    if (style & kStaticNoPrefix) {
        return text;
    }
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            ++i;
            if (i == text.size()) {
                break;
            }
        }
        shown += text[i];
    }
    return shown;
}

// The menu owns the returned action; the caller only connects it or compares it with the chosen
// one.
QAction* AppendSeparatorAndItem(QMenu& menu, const QString& text) {
    menu.addSeparator();
    return menu.addAction(text);
}

DialogWindow::DialogWindow(const DialogTemplate& dialogTemplate, QWidget* owner, const QIcon& icon)
    : QDialog(owner, FrameFlags(dialogTemplate.style)) {
    setWindowTitle(QString::fromUtf8(dialogTemplate.caption.data(),
                                     static_cast<qsizetype>(dialogTemplate.caption.size())));
    // This must come before the units are measured: every position and size below, and the
    // window's own, is computed from this font.
    setFont(TemplateFont(dialogTemplate, ScaledPointSize(TemplatePointSize(dialogTemplate))));
    m_units = FontBaseUnits(font());

    std::vector<QWidget*> lists;
    std::vector<QWidget*> groupBoxes;
    for (const ControlTemplate& control : dialogTemplate.controls) {
        QWidget* widget = MakeControl(control, icon);
        widget->setGeometry(
            DialogRectToPixels(control.x, control.y, control.cx, control.cy, m_units));
        if (control.kind == ControlKind::kIcon) {
            // This overrides the template's size but keeps its position.
            widget->resize(kIconSize, kIconSize);
        }
        // The template's raw style and text stay readable on the widget; the text here still has
        // the '&' that StaticDisplayText removes from a static's label.
        widget->setProperty("windowStyle", QVariant::fromValue<uint>(control.style));
        widget->setProperty(
            "windowText",
            QString::fromUtf8(control.text.data(), static_cast<qsizetype>(control.text.size())));
        // Controls with id -1 cannot be looked up, so they get no name and no entry. If an id
        // occurs twice, emplace keeps the first control and its style.
        if (control.id != -1) {
            widget->setObjectName(ControlObjectName(control.id));
            m_controls.emplace(control.id, widget);
            m_styles.emplace(control.id, control.style);
        }
        widget->setEnabled((control.style & kStyleDisabled) == 0);
        // An explicit hide also keeps the control hidden when the dialog itself is shown; a
        // visible one appears only together with the dialog.
        widget->setVisible((control.style & kStyleVisible) != 0);
        // Each later control goes under all earlier ones: the first stays on top.
        widget->lower();
        if (control.kind == ControlKind::kListView) {
            lists.push_back(widget);
        } else if (control.kind == ControlKind::kGroupBox) {
            groupBoxes.push_back(widget);
        }
    }
    // Sibling controls did not clip each other on the old platform, and a list view with its
    // header repainted over any static lying on it, so such a static never shows.
    for (QWidget* list : lists) {
        list->raise();
    }
    // A group box draws only its frame and title: it goes over everything, so that the
    // controls in it show through and its frame stays whole where they touch it.
    for (QWidget* box : groupBoxes) {
        box->raise();
    }

    setFixedSize(DialogSizeToPixels(dialogTemplate.cx, dialogTemplate.cy, m_units));
    // An explicit move keeps QDialog from choosing the position itself. The template's position
    // counts from the top left of the screen's available area, so panels at the top or left do not
    // cover the window.
    if (!dialogTemplate.centreOverOwner) {
        QScreen* where = screen();
        QPoint origin = where != nullptr ? where->availableGeometry().topLeft() : QPoint();
        move(origin +
             DialogRectToPixels(dialogTemplate.x, dialogTemplate.y, 0, 0, m_units).topLeft());
    }
}

DialogWindow::~DialogWindow() = default;

// Creates the widget for one control as a child of the dialog, which therefore deletes it.
// Geometry, visibility and lookup by id are left to the constructor. Icons ignore the control's
// text and show the icon passed in.
QWidget* DialogWindow::MakeControl(const ControlTemplate& control, const QIcon& icon) {
    QString text =
        QString::fromUtf8(control.text.data(), static_cast<qsizetype>(control.text.size()));
    switch (control.kind) {
        case ControlKind::kGroupBox: {
            auto* box = new QGroupBox(text, this);
            // A group box is only a frame: clicks go to what lies inside it.
            box->setAttribute(Qt::WA_TransparentForMouseEvents);
            return box;
        }
        case ControlKind::kPushButton:
        case ControlKind::kDefaultPushButton: {
            auto* button = new QPushButton(text, this);
            // Only the template's default button is one; Qt would otherwise promote the first
            // button it finds, and Enter would press it instead of reaching OnOK.
            if (control.kind == ControlKind::kDefaultPushButton) {
                button->setDefault(true);
            } else {
                button->setAutoDefault(false);
            }
            int id = control.id;
            // The id is captured by value because the template need not outlive the constructor.
            connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
            return button;
        }
        case ControlKind::kIcon: {
            auto* label = new QLabel(this);
            label->setPixmap(icon.pixmap(QSize(kIconSize, kIconSize)));
            return label;
        }
        case ControlKind::kListView:
            return new ListView(this);
        case ControlKind::kStatic:
            break;
    }
    auto* label = new StaticText(this);
    // Without this, QLabel would guess the format and could treat text that looks like markup as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(StaticTextAlignment(control.style));
    label->setWordWrap(StaticWordWrap(control.style));
    label->setText(StaticDisplayText(text, control.style));
    return label;
}

// Returns nullptr for an id the template did not have. Where the recorded pointer is null, a
// direct child bearing the control's object name is taken instead, so a widget put in its place is
// found once it has that name.
QWidget* DialogWindow::Control(int id) const {
    auto found = m_controls.find(id);
    if (found == m_controls.end()) {
        return nullptr;
    }
    if (found->second != nullptr) {
        return found->second;
    }
    return findChild<QWidget*>(ControlObjectName(id), Qt::FindDirectChildrenOnly);
}

// An unknown id gives 0, the same as a control whose style is 0.
std::uint32_t DialogWindow::ControlStyle(int id) const {
    auto found = m_styles.find(id);
    return found != m_styles.end() ? found->second : 0;
}

QString DialogWindow::ControlObjectName(int id) {
    return QStringLiteral("control%1").arg(id);
}

// Starting a number that is already running replaces its timer, so each number has at most one.
// The work runs through RunOnUiThread because Qt timers must be started and stopped in the thread
// of their object; the result is read after that call, so the lambda has to be finished by then.
bool DialogWindow::SetTimer(int number, int milliseconds) {
    bool started = false;
    RunOnUiThread([&] {
        if (auto running = m_timers.find(number); running != m_timers.end()) {
            killTimer(running->second);
            m_timers.erase(running);
        }
        int timerId = startTimer(std::max(milliseconds, kMinimumTimerMs), Qt::PreciseTimer);
        // Qt returns 0 when it cannot start a timer; the previous timer of this number is gone by
        // then.
        if (timerId != 0) {
            m_timers.emplace(number, timerId);
            started = true;
        }
    });
    return started;
}

// False means that no timer with this number was running.
bool DialogWindow::KillTimer(int number) {
    bool killed = false;
    RunOnUiThread([&] {
        if (auto running = m_timers.find(number); running != m_timers.end()) {
            killTimer(running->second);
            m_timers.erase(running);
            killed = true;
        }
    });
    return killed;
}

void DialogWindow::OnOK() {
    accept();
}

void DialogWindow::OnCancel() {
    reject();
}

void DialogWindow::OnClose() {
    reject();
}

// Buttons with id 1 and 2 take the same path as Enter without a button and Escape; other ids do
// nothing here.
void DialogWindow::OnCommand(int id) {
    if (id == 1) {
        OnOK();
    } else if (id == 2) {
        OnCancel();
    }
}

void DialogWindow::OnTimer(int) {}

void DialogWindow::OnContextMenu(QPoint) {}

bool DialogWindow::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // The platform has just given the native window its title, the application's name when
    // the title is empty.
    if (event->type() == QEvent::WinIdChange || event->type() == QEvent::WindowTitleChange) {
        BlankNativeTitle(*this);
    }
    return handled;
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
    // Escape goes through OnCancel, as button 2 does, rather than straight to QDialog's own
    // reject.
    if (event->matches(QKeySequence::Cancel)) {
        OnCancel();
        return;
    }
    bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier by itself, so it still counts as plain. Enter with
    // Ctrl, Alt or Shift is left to QDialog.
    bool plain = event->modifiers() == Qt::NoModifier ||
                 (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (!enter || !plain) {
        QDialog::keyPressEvent(event);
        return;
    }
    // Enter presses the focused push button, else the default one.
    if (auto* focused = qobject_cast<QPushButton*>(focusWidget());
        focused != nullptr && focused->isVisible()) {
        if (focused->isEnabled()) {
            focused->click();
        }
        // A disabled focused button still uses up the key: neither the default button nor OnOK
        // gets it.
        return;
    }
    for (QPushButton* button : findChildren<QPushButton*>()) {
        if (button->isDefault() && button->isVisible()) {
            if (button->isEnabled()) {
                button->click();
            }
            // A disabled default button likewise stops here; OnOK below runs only when there is no
            // visible default button.
            return;
        }
    }
    OnOK();
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    // A window that is already hidden has ended, so it closes without running OnClose again.
    if (!isVisible()) {
        event->accept();
        return;
    }
    OnClose();
    // OnClose decides by its effect: if the window is still visible afterwards, the close is
    // refused, otherwise it goes through.
    if (isVisible()) {
        event->ignore();
    } else {
        event->accept();
    }
}

void DialogWindow::timerEvent(QTimerEvent* event) {
    for (const auto& [number, timerId] : m_timers) {
        if (timerId == event->timerId()) {
            OnTimer(number);
            // Leave the loop at once: OnTimer may call SetTimer or KillTimer, which erase entries
            // of the map being walked.
            return;
        }
    }
    QDialog::timerEvent(event);
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* event) {
    // Handlers get screen coordinates, which is what QMenu's popup and exec take.
    OnContextMenu(event->globalPos());
    // An accepted event is not passed on to a parent widget.
    event->accept();
}

}  // namespace platform
