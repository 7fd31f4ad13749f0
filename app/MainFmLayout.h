#pragma once

// The main window's layout table: every control of the three panels and the
// status bar, under its name, with its place and size in pixels, its font,
// caption and hint; the night chart beside the panels; the timer and the two
// file dialogs; and the tab order, the window's own controls first. The
// window's handlers are wired to them by the window itself.

class TMainForm;

void BuildMainFormLayout(TMainForm& Form);
