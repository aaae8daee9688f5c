#pragma once

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <string>

#include "platform/dialog_template.h"
#include "platform/window/dialog_units.h"

class QAction;
class QMenu;

namespace platform {

// Font families for a template's face, best first: the Song face of the templates ("宋体")
// becomes the installed Song/Ming CJK fonts; any other face is tried before them. Families
// that are not installed are skipped, and without any the default font is used.
QStringList FontFamiliesFor(const std::string& face);

// How a static control lays out its text for its style bits.
Qt::Alignment StaticTextAlignment(std::uint32_t style);
bool StaticWordWrap(std::uint32_t style);
// How many pixels a static's text goes up so that its lines keep the descent the font was
// designed with, as the old platform measured lines: Qt takes the metrics of a font with
// embedded bitmaps (AR PL UMing) from a bitmap strike whose descent can fall short of the
// glyphs it draws, so an underscore on a static one line high was cut off. 0 for most fonts.
int StaticTextRaise(const QFont& font);
// The text a static control shows: unless kStaticNoPrefix is set, "&x" shows as x and "&&" as
// "&", as the old platform drew mnemonic prefixes.
QString StaticDisplayText(const QString& text, std::uint32_t style);

// Appends a separator and then an item with text to menu, as the window menu of a dialog is
// extended; returns the item.
QAction* AppendSeparatorAndItem(QMenu& menu, const QString& text);

// A fixed-size dialog laid out from a template, in the template's font. Controls are created
// in template order, which gives the tab order; the first control is on top of the stacking
// order, except that list views lie over the other controls and group boxes over everything.
// Statics are QLabels carrying the template's style and text in the dynamic properties
// "windowStyle" (uint) and "windowText". Group boxes are frames only: they let what lies
// under them show through and let clicks through. Push buttons report clicks to OnCommand; Enter
// presses the focused push button, else the template's default one, else calls OnOK. The list view
// is a ListView.
//
// A template that is not centred over its owner opens at its position on the screen's
// available area (its top-left corner for the station's templates); one that is, is centred
// over its owner when shown.
class DialogWindow : public QDialog {
    Q_OBJECT

public:
    // icon is what the template's icon controls show.
    explicit DialogWindow(const DialogTemplate& dialogTemplate, QWidget* owner = nullptr,
                          const QIcon& icon = {});
    ~DialogWindow() override;

    DialogBaseUnits BaseUnits() const { return m_units; }

    // The control with this id (the first, when several share it). A widget that took a
    // control's place under the control's object name (ControlObjectName) is found as well.
    // nullptr for -1 and ids the template lacks.
    QWidget* Control(int id) const;
    // The template's style bits for the control; 0 for ids the template lacks.
    std::uint32_t ControlStyle(int id) const;
    static QString ControlObjectName(int id);

    // Window timers by number, callable from any thread: setting a number that runs replaces
    // it; every tick calls OnTimer(number) on the application's thread. Periods below 10 ms
    // run at 10 ms, as on the old platform.
    bool SetTimer(int number, int milliseconds);
    bool KillTimer(int number);

protected:
    // Enter when no push button is focused or default, and button id 1. Accepts.
    virtual void OnOK();
    // Escape, and button id 2. Rejects.
    virtual void OnCancel();
    // The close box. Rejects.
    virtual void OnClose();
    // A push button was clicked; id 1 and id 2 go on to OnOK and OnCancel.
    virtual void OnCommand(int id);
    virtual void OnTimer(int number);
    // A right click (or the menu key) in the dialog, where it can offer what the window menu
    // held on the old platform. Does nothing.
    virtual void OnContextMenu(QPoint globalPos);

    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QWidget* MakeControl(const ControlTemplate& control, const QIcon& icon);

    DialogBaseUnits m_units;
    std::map<int, QPointer<QWidget>> m_controls;
    std::map<int, std::uint32_t> m_styles;
    std::map<int, int> m_timers;  // timer number -> Qt timer id
};

}  // namespace platform
