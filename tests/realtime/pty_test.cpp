// Real-time runs through a pseudo-terminal: the simulated board served by
// varnix-board on the pty's master, varnix on its slave through the host
// serial backend, exactly as with a USB adapter.

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "tests/realtime/pty_support.h"

namespace varnix::e2e {
namespace {

using namespace std::chrono_literals;

TEST_F(PseudoTerminal, WritesAndReadsBackThroughTheHostSerialBackend) {
  BoardServer board(path("pty-board.bin"), "--start=loader");
  ASSERT_FALSE(board.slave().empty());
  const std::string com2 = "--com2=" + board.slave();

  const RunResult write = run({"FIRM.HEX", "-w", "-q", com2});
  ASSERT_EQ(write.exit_code, 0) << write.out << write.err;
  EXPECT_EQ(write.err, "");
  const RunResult read_back = run({"-t", "-w", "-q", com2});
  ASSERT_EQ(read_back.exit_code, 0) << read_back.out << read_back.err;

  const Image want = hex_image("FIRM.HEX");
  const Bytes dump = read("flash.dmp");
  ASSERT_GE(dump.size(), 65535u);
  EXPECT_TRUE(std::equal(dump.begin(), dump.end(), want.begin()));
  ASSERT_EQ(board.stop(), 0);
  EXPECT_EQ(read("pty-board.bin"), Bytes(want.begin(), want.end()));
}

TEST_F(PseudoTerminal, BootstrapUploadsTheLoaderInRealTime) {
  // The ROM loader drops a frame after a 20 ms pause between its bytes, so
  // every echo on the way has to come back promptly.
  BoardServer board(path("pty-board.bin"));
  ASSERT_FALSE(board.slave().empty());
  const RunResult r = run({"FIRM.HEX", "-q", "--com2=" + board.slave()}, "\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Записано: 2529 байт"), std::string::npos) << r.out;
}

TEST_F(PseudoTerminal, BootstrapAndWriteThroughAUsbAdaptersDefaultLatency) {
  // Every echo waits up to 16 ms in the adapter; the upload and the write
  // still go at the wire's pace, not at one timer period a byte.
  BoardServer board(path("pty-board.bin"), "--start=rom", "--latency-ms=16");
  ASSERT_FALSE(board.slave().empty());
  const RunResult r = run({"FIRM.HEX", "-q", "--com2=" + board.slave()}, "\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Записано: 2529 байт"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(board.stop(), 0);
  const Image want = hex_image("FIRM.HEX");
  EXPECT_EQ(read("pty-board.bin"), Bytes(want.begin(), want.end()));
}

TEST_F(PseudoTerminal, SigtermInTheMiddleOfAWritePutsEverythingBack) {
  // The board already runs its loader: the ROM stage's frame gap is
  // no part of what this run checks.
  BoardServer board(path("pty-board.bin"), "--start=loader");
  ASSERT_FALSE(board.slave().empty());
  // The line's settings as the pty had them before varnix.
  const int line = open(board.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(line, 0);
  termios line_before{};
  ASSERT_EQ(tcgetattr(line, &line_before), 0);
  // varnix's keyboard is a terminal of its own.
  int keyboard_master = -1, keyboard = -1;
  ASSERT_EQ(openpty(&keyboard_master, &keyboard, nullptr, nullptr, nullptr), 0);
  fcntl(keyboard_master, F_SETFD, FD_CLOEXEC);
  termios keyboard_before{};
  ASSERT_EQ(tcgetattr(keyboard, &keyboard_before), 0);

  // -y200: long pauses between blocks keep the write going for seconds.
  Reaper varnix{start({"FIRM.HEX", "-w", "-y200", "--com2=" + board.slave()}, keyboard)};
  ASSERT_TRUE(wait_for_output("Запись ... [")) << output_so_far();
  std::this_thread::sleep_for(300ms);
  kill(varnix.pid, SIGTERM);
  const RunResult r = finish(varnix.pid);
  varnix.reaped = true;

  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("Записано"), std::string::npos);
  termios keyboard_after{}, line_after{};
  ASSERT_EQ(tcgetattr(keyboard, &keyboard_after), 0);
  ASSERT_EQ(tcgetattr(line, &line_after), 0);
  EXPECT_TRUE(same_termios(keyboard_before, keyboard_after)) << "the terminal was left changed";
  EXPECT_TRUE(same_termios(line_before, line_after)) << "the serial line was left changed";
  // The device is free for the next run.
  EXPECT_EQ(flock(line, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
  close(line);
  close(keyboard);
  close(keyboard_master);
}

}  // namespace
}  // namespace varnix::e2e
