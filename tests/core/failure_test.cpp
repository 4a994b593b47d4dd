/*
 * Checks that a failed HRESULT is thrown as a Failure whose text also reaches the installed
 * callback, and that ReportFailure passes its text on and returns the code without throwing.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/core/core.h"

namespace {
// The callback receives only the text, so a global has to carry it to the test.
std::string g_reported;
void Remember(const char* text) { g_reported = text; }
}  // namespace

TEST(Failure, CarriesFileLineCodeAndMessage) {
  SetFailureCallback(Remember);
  g_reported.clear();
  int line = 0;
  try {
    // Adding one gives the line of the macro below, so the two must stay next to each other.
    line = __LINE__ + 1;
    QV_THROW_IF_FAILED_MSG(E_INVALIDARG, "Failed to create virtual camera");
    FAIL() << "no throw";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), E_INVALIDARG);
    EXPECT_EQ(failure.line(), line);
    const std::string text = failure.what();
    EXPECT_NE(text.find("failure_test.cpp(" + std::to_string(line) + ")"), std::string::npos) << text;
    EXPECT_NE(text.find("0x80070057 The parameter is incorrect."), std::string::npos) << text;
    EXPECT_NE(text.find("Msg:[Failed to create virtual camera]"), std::string::npos) << text;
    EXPECT_EQ(g_reported, text);  // the callback saw the same line
  }
  // The callback is shared by the process, so it is removed once the test is done.
  SetFailureCallback(nullptr);
}

TEST(Failure, ErrnoCodesKeepTheirText) {
  const HRESULT hr = HresultFromErrno(ENOENT);
  EXPECT_TRUE(Failed(hr));
  EXPECT_EQ(SystemMessage(hr), "No such file or directory");
  EXPECT_EQ(HresultFromErrno(0), S_OK);
  EXPECT_NE(HresultFromErrno(ENOENT), HresultFromErrno(EACCES));
}

TEST(Failure, ReportDoesNotThrow) {
  SetFailureCallback(Remember);
  g_reported.clear();
  EXPECT_EQ(ReportFailure(E_FAIL, __FILE__, 7, "Cannot start the camera"), E_FAIL);
  EXPECT_NE(g_reported.find("Cannot start the camera"), std::string::npos);
  SetFailureCallback(nullptr);
}
