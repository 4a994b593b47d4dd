// Window, web and prop sources: the web player, window capture and prop import.
#pragma once
