// The teleprompter's parts of the window's timers and messages, until its window code fills
// them in: each says it is not available yet.
#include "base/base.h"
#include "ui/unattended_switch.h"

void PrompterTick() { LogNotAvailableYet("PrompterTick"); }
void SaveCurrentScript() { LogNotAvailableYet("SaveCurrentScript"); }
void FollowSpeechEvents() { LogNotAvailableYet("FollowSpeechEvents"); }
void AddImportedScript(ui::PostedBlock*) { LogNotAvailableYet("AddImportedScript"); }
