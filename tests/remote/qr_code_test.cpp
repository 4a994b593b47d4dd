// The QR encoder, read back by a standard reader (zbarimg of zbar-tools).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/base.h"
#include "remote/remote.h"
#include "tests/support/helper_process.h"

namespace {

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// Runs the program and gives what it wrote on standard output; false when it failed.
bool Capture(const std::vector<std::string>& arguments, std::string& output) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  const pid_t pid = qvtest::SpawnProgram(arguments, {.output = pipeFds[1]});
  close(pipeFds[1]);
  output.clear();
  char block[4096];
  ssize_t got;
  while ((got = read(pipeFds[0], block, sizeof block)) > 0) output.append(block, static_cast<size_t>(got));
  close(pipeFds[0]);
  if (pid < 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The code as a PNG with the standard quiet zone of four modules, each module 4 × 4 pixels.
std::filesystem::path WriteCodePicture(const QrCode& code, const std::string& name) {
  constexpr int Scale = 4, Margin = 4;
  const int side = (code.size + 2 * Margin) * Scale;
  std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 4, 255);
  for (int y = 0; y < code.size; ++y)
    for (int x = 0; x < code.size; ++x) {
      if (!code.modules[static_cast<size_t>(y * code.size + x)]) continue;
      for (int dy = 0; dy < Scale; ++dy)
        for (int dx = 0; dx < Scale; ++dx) {
          const size_t at = (static_cast<size_t>((Margin + y) * Scale + dy) * side + (Margin + x) * Scale + dx) * 4;
          pixels[at] = pixels[at + 1] = pixels[at + 2] = 0;
        }
    }
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("qv-qr-" + std::to_string(getpid()) + "-" + name + ".png");
  EXPECT_TRUE(WritePngFile(file, pixels.data(), side, side));
  return file;
}

// A pairing-link-like text of exactly n bytes.
std::string TextOfLength(size_t n) {
  std::string text = "https://quillvane.test/remote/#r=0123456789abcdef0123456789abcdef&k=";
  for (size_t i = 0; text.size() < n; ++i) text += "0123456789abcdef"[i % 16];
  text.resize(n);
  return text;
}

struct SizeCase {
  size_t length;
  int size;
};

class QrSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(QrSizes, SmallestVersionHoldsTheTextAndAReaderGetsItBack) {
  const SizeCase c = GetParam();
  const std::string text = TextOfLength(c.length);
  const QrCode code = QrEncoder(text);
  ASSERT_EQ(code.size, c.size);
  ASSERT_EQ(code.modules.size(), static_cast<size_t>(c.size * c.size));
  if (!std::filesystem::exists("/usr/bin/zbarimg")) {
    if (InCi()) FAIL() << "zbarimg (zbar-tools) is not installed";
    GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  }
  const std::filesystem::path file = WriteCodePicture(code, std::to_string(c.length));
  std::string decoded;
  EXPECT_TRUE(Capture({"zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", file.string()}, decoded));
  std::filesystem::remove(file);
  if (!decoded.empty() && decoded.back() == '\n') decoded.pop_back();
  EXPECT_EQ(decoded, text);
}

INSTANTIATE_TEST_SUITE_P(Lengths, QrSizes,
                         ::testing::Values(SizeCase{1, 21}, SizeCase{14, 21}, SizeCase{15, 25}, SizeCase{62, 33},
                                           SizeCase{122, 45}, SizeCase{180, 53}, SizeCase{181, 57},
                                           SizeCase{213, 57}),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param.length); });

TEST(QrCodeTest, TextOverTheLargestVersionGivesNoCode) {
  const QrCode code = QrEncoder(TextOfLength(214));
  EXPECT_EQ(code.size, 0);
  EXPECT_TRUE(code.modules.empty());
}

TEST(QrCodeTest, EmptyTextIsAVersionOneSymbol) {
  const QrCode code = QrEncoder("");
  ASSERT_EQ(code.size, 21);
  // The finder's corner and the dark module stand where a reader looks for them.
  EXPECT_EQ(code.modules[0], 1);
  EXPECT_EQ(code.modules[static_cast<size_t>((21 - 8) * 21 + 8)], 1);
}

// The 15 format bits around the top-left finder name level M (00) and carry a valid BCH code;
// the copy along the other two finders says the same.
TEST(QrCodeTest, FormatInformationNamesLevelMInBothCopies) {
  for (const size_t length : {5u, 40u, 150u, 200u}) {
    const QrCode code = QrEncoder(TextOfLength(length));
    ASSERT_GT(code.size, 0);
    const auto at = [&](int x, int y) { return code.modules[static_cast<size_t>(y * code.size + x)]; };
    int first = 0, second = 0;
    for (int i = 0; i <= 5; ++i) first |= at(8, i) << i;
    first |= at(8, 7) << 6 | at(8, 8) << 7 | at(7, 8) << 8;
    for (int i = 9; i < 15; ++i) first |= at(14 - i, 8) << i;
    for (int i = 0; i < 8; ++i) second |= at(code.size - 1 - i, 8) << i;
    for (int i = 8; i < 15; ++i) second |= at(8, code.size - 15 + i) << i;
    EXPECT_EQ(first, second);
    const int bits = first ^ 0x5412;
    EXPECT_EQ(bits >> 13, 0) << "level bits of length " << length;
    int remainder = bits >> 10;
    for (int i = 0; i < 10; ++i) remainder = (remainder << 1) ^ ((remainder >> 9) * 0x537);
    EXPECT_EQ(remainder, bits & 0x3FF);
  }
}

}  // namespace
