/*
 * Gives every caller the same writable test values.
 */
#include "heads3d/heads3d.h"

HeadTestValues& GetHeadTestValues() {
  // Built thread-safely at first call; later access is unlocked.
  static HeadTestValues values;
  return values;
}
