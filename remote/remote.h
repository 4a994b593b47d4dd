// Phone remote: the relay connection, pairing and the phone's messages.
#pragma once
