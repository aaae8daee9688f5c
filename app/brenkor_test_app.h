#pragma once

// The application object: runs the main dialog and ends the program when it closes.
class Cbrenkor_testApp {
public:
    // Runs the whole program; false, so that nothing runs after the dialog.
    bool InitInstance();
};
