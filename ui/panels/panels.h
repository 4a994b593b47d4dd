// The side panels and pages. What the start-up calls.
#pragma once

// Plugs the panels' drawing and operations into the window shell; call it before the
// window opens.
void InstallPanels();
