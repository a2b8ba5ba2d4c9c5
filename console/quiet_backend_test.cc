/*
 * Drives the quiet back end through a real console, and once directly, to check which bytes it
 * keeps, how it joins them and when it asks for the reason.
 */
#include "console/quiet_backend.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "errors/error_trap.h"

namespace velkor {
namespace {

TEST(QuietBackendTest, KeepsOnlyTheMessageAndJoinsItsLines) {
  int asked = 0;
  // Each call gives a new number, so the text shows which call was kept and `asked` how many were
  // made.
  QuietBackend quiet([&asked] { return "reason " + std::to_string(++asked); });
  ErrorTrap trap;
  Console console(trap, quiet);
  EXPECT_TRUE(console.State().Redirected);
  console.ConsoleWriteLine("");
  console.ConsoleWriteLine("banner");
  console.ConsoleWrite("Counting ");
  console.ConsoleWriteNumber(3);
  EXPECT_EQ("", quiet.Message());  // nothing is kept before a message follows
  EXPECT_EQ(0, asked);

  quiet.MessageFollows();
  EXPECT_EQ("", quiet.Message());
  console.ConsoleWrite("DOS ERROR #");
  console.ConsoleWriteNumberLine(75);
  console.ConsoleWrite("I cannot open >");
  console.ConsoleWrite("X.TMP");
  console.ConsoleWriteLine("<");
  // The line end between the two lines becomes "; ", while pieces written to one line run
  // together.
  EXPECT_EQ("DOS ERROR # 75; I cannot open >X.TMP<", quiet.Message());
  // The reason is the one that stood when the message began.
  EXPECT_EQ(1, asked);
  EXPECT_EQ("reason 1", quiet.Reason());

  quiet.MessageFollows();
  // The empty line adds no part, so the expected text has no leading "; ".
  console.ConsoleWriteLine("");
  console.ConsoleWriteLine("Cannot update log while it is open!");
  EXPECT_EQ("Cannot update log while it is open!", quiet.Message());
  EXPECT_EQ("reason 2", quiet.Reason());
}

TEST(QuietBackendTest, ALongNameStaysOnOneLineUpToTheWidestRow) {
  QuietBackend quiet(nullptr);
  ErrorTrap trap;
  Console console(trap, quiet);
  quiet.MessageFollows();
  // 200 bytes and the 11 of " not found!" make 211, within the 255 columns, so no line break
  // splits the message.
  const std::string name(200, 'N');
  console.ConsoleWrite(name);
  console.ConsoleWriteLine(" not found!");
  EXPECT_EQ(name + " not found!", quiet.Message());
  EXPECT_EQ("", quiet.Reason());
}

TEST(QuietBackendTest, KeepsAtMostItsLimit) {
  QuietBackend quiet(nullptr);
  quiet.MessageFollows();
  const std::string piece(1000, 'x');
  // 100,000 bytes are offered against a limit of 65,536: 65 pieces fit whole and the 66th is cut
  // to 536.
  for (int i = 0; i < 100; ++i) quiet.WriteStream(piece);
  EXPECT_EQ(QuietBackend::kMaxMessage, quiet.Message().size());
}

}  // namespace
}  // namespace velkor
