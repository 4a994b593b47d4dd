/*
 * Runs Store, Load and Delete of the secret store against three session buses: one with a working
 * keyring, one that does not exist, and one whose service answers with an error. Each test points
 * the process at its bus through DBUS_SESSION_BUS_ADDRESS before its first secret call. What is
 * checked is mainly the status, which has to tell the cases apart: Ok or NotFound, NoService, and
 * Failed.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/secrets/secrets.h"
#include "tests/secrets/private_keyring.h"

namespace {

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

TEST(SecretStore, StoresReplacesFindsAndDeletesInTheKeyring) {
  secretstest::PrivateKeyring keyring;
  if (!keyring.Problem().empty()) {
    // A machine without the daemons only skips the test; in CI the same problem fails it, so the
    // test cannot drop out there unnoticed.
    if (InCi()) FAIL() << keyring.Problem();
    GTEST_SKIP() << keyring.Problem();
  }
  std::string secret;
  EXPECT_EQ(secrets::Load("Quillvane live key Twitch", secret).status, secrets::Status::NotFound);
  const secrets::Result first = secrets::Store("Quillvane live key Twitch", "Quillvane stream key", "live_123");
  ASSERT_EQ(first.status, secrets::Status::Ok) << first.text;
  ASSERT_EQ(secrets::Store("Quillvane live key YouTube", "Quillvane stream key", "yt-9").status, secrets::Status::Ok);
  // A second Store under the same name replaces the value and leaves the YouTube entry as it was.
  ASSERT_EQ(secrets::Store("Quillvane live key Twitch", "Quillvane stream key", "live_456").status, secrets::Status::Ok);
  ASSERT_EQ(secrets::Load("Quillvane live key Twitch", secret).status, secrets::Status::Ok);
  EXPECT_EQ(secret, "live_456");
  ASSERT_EQ(secrets::Load("Quillvane live key YouTube", secret).status, secrets::Status::Ok);
  EXPECT_EQ(secret, "yt-9");
  EXPECT_EQ(secrets::Delete("Quillvane live key Twitch").status, secrets::Status::Ok);
  EXPECT_EQ(secrets::Load("Quillvane live key Twitch", secret).status, secrets::Status::NotFound);
  // The variable still held "yt-9", so this shows that a Load that finds nothing empties it.
  EXPECT_EQ(secret, "");
  // Deleting a name that is already gone counts as success.
  EXPECT_EQ(secrets::Delete("Quillvane live key Twitch").status, secrets::Status::Ok);
}

TEST(SecretStore, WithoutAServiceEveryCallSaysSoAtOnce) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillvane-test-bus", 1);
  // Starts non-empty so that the check below can see the failed Load clear it.
  std::string secret = "old";
  const secrets::Result stored = secrets::Store("Quillvane live key Custom", "Quillvane stream key", "k");
  EXPECT_EQ(stored.status, secrets::Status::NoService);
  EXPECT_FALSE(stored.text.empty());
  EXPECT_EQ(secrets::Load("Quillvane live key Custom", secret).status, secrets::Status::NoService);
  EXPECT_EQ(secret, "");
  EXPECT_EQ(secrets::Delete("Quillvane live key Custom").status, secrets::Status::NoService);
}

TEST(SecretStore, AServiceThatAnswersWithAnErrorAboutItsObjectsHasFailedAndIsThere) {
  // As gnome-keyring answers once the creation of the default keyring was dismissed: the
  // collection to store into does not exist. The service is there; it could not be used.
  secretstest::LockedKeyring keyring(0, "org.freedesktop.DBus.Error.UnknownMethod");
  if (!keyring.Problem().empty()) GTEST_SKIP() << keyring.Problem();
  const secrets::Result stored = secrets::Store("Quillvane live key Custom", "Quillvane stream key", "k");
  EXPECT_EQ(stored.status, secrets::Status::Failed) << stored.text;
  std::string secret = "old";
  EXPECT_EQ(secrets::Load("Quillvane live key Custom", secret).status, secrets::Status::Failed);
  EXPECT_EQ(secret, "");
  EXPECT_EQ(secrets::Delete("Quillvane live key Custom").status, secrets::Status::Failed);
}

}  // namespace
