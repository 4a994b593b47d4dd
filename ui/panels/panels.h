// Side panels and pages: the side-panel tabs, the Video and Presenter panels, the adjust editor and the full-window pages.
#pragma once
