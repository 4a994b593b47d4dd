// Teleprompter: the script store, script import, the Script tab and speech following.
#pragma once
