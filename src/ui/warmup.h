#pragma once

namespace norvik::ui {

// Does once, off screen, what the first window of the usual kinds would
// otherwise do on the user's click: loads the Japanese fonts at the sizes
// the windows use, and sets up Qt's style, layout and painting of the
// control kinds (menu bar, tool bar, buttons with faces, text boxes, a
// report list with a coloured header, a body box, a status bar). Meant for
// idle time after the main window is shown; a second call does nothing.
void warmUpControls();

} // namespace norvik::ui
