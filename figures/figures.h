// Faces and figures: replacement faces, the person with arms and torso, worn items, visitors, props and pack items.
#pragma once
