// Vision models: model sessions, face detection and tracking, the person cut-out and the looks.
#pragma once
