// The timed UI self-test of the window, armed at start-up by QV_ADJUST_OPEN (with
// QV_ADJUST_PICK, QV_ADJUST_TILT, QV_ADJUST_FILE, QV_ADJUST_DUMP, QV_ADJUST_MOUSE and
// QV_ADJUST_MODEL). It runs on the UI thread inside the window's timer and engine messages and
// logs one line per check.
#pragma once

#include "ui/panel_services.h"

void InstallUiSelfTest(PanelServices& services);
// Reads the variables; does nothing without QV_ADJUST_OPEN.
void ArmSelfTest();
// Every timer message and engine notice: moves the test's seconds on.
void SelfTestTick();
bool SelfTestArmed();
// The test's clock (milliseconds) and its waits for the engine's next frames; tests put
// their own here.
extern double (*SelfTestClock)();
extern int SelfTestWaitMs;
