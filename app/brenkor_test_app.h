#pragma once

#include <optional>
#include <utility>

// The application object: runs the main dialog and ends the program when it closes.
class Cbrenkor_testApp {
public:
    // position: where the dialog's frame goes instead of its template's place.
    explicit Cbrenkor_testApp(std::optional<std::pair<int, int>> position = std::nullopt)
        : m_position(position) {}

    // Runs the whole program; false, so that nothing runs after the dialog.
    bool InitInstance();

    // The termination signal that closed the program's dialog, or 0 when its operator did.
    int ClosingSignal() const { return m_closingSignal; }

private:
    std::optional<std::pair<int, int>> m_position;
    int m_closingSignal = 0;
};
