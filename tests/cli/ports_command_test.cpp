// trelk-io ports lists each COM n as the link would open it: from the one
// resolution, never from a second reading of the ports files. A COM n that a
// refused file names is refused in the table too, and its server (another
// file's line for it) is never connected to.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Commands.h"
#include "Options.h"
#include "PortNaming.h"
#include "TempDir.h"
#include "net/PortsFile.h"

namespace trelk::cli {
namespace {

// A listener on 127.0.0.1 that tells whether anybody connected to it.
class Listener {
 public:
  Listener() {
    Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (Fd >= 0 && bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        listen(Fd, 8) == 0 && getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      Port = ntohs(a.sin_port);
    }
  }
  ~Listener() {
    if (Fd >= 0) close(Fd);
  }
  // A connect that was made is in the backlog by now: the probe is a
  // blocking connect that ended before the command returned.
  bool Connected() const {
    pollfd p{Fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
  int Port = 0;

 private:
  int Fd = -1;
};

std::string PortEntry(const std::string& json, const std::string& port) {
  const size_t at = json.find("{\"port\":\"" + port + "\"");
  if (at == std::string::npos) return {};
  return json.substr(at, json.find('}', at) - at);
}

TEST(PortsCommandTest, AComNARefusedFileNamesIsRefusedAndItsServerNeverProbed) {
  Listener refused;
  Listener mapped;
  ASSERT_NE(refused.Port, 0);
  ASSERT_NE(mapped.Port, 0);
  test::TempDir dir;
  SetSerialDeviceDir(dir.path().c_str());
  // The system's file maps COM3 and COM4; the user's has a bad line for
  // COM3, so COM3 is refused while COM4 keeps the system's line.
  const std::string system = dir.path() + "/system.conf";
  const std::string user = dir.path() + "/user.conf";
  std::ofstream(system) << "COM3 = tcp://127.0.0.1:" << refused.Port << "\n"
                        << "COM4 = tcp://127.0.0.1:" << mapped.Port << "\n";
  std::ofstream(user) << "COM3 = nowhere\n";
  net::SetPortsFiles(net::LoadPortsFiles({system, user}));

  CliOptions options;
  options.Cmd = Command::Ports;
  options.Json = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunPorts(options, {}), kExitDone);
  const std::string out = testing::internal::GetCapturedStdout();
  net::SetPortsFiles({});
  SetSerialDeviceDir(nullptr);

  const std::string com3 = PortEntry(out, "COM3");
  EXPECT_NE(com3.find("\"present\":false"), std::string::npos) << com3;
  EXPECT_NE(com3.find("\"problem\":\"ports-file\""), std::string::npos) << com3;
  EXPECT_EQ(com3.find("network"), std::string::npos) << com3;
  EXPECT_FALSE(refused.Connected());
  const std::string com4 = PortEntry(out, "COM4");
  EXPECT_NE(com4.find("\"kind\":\"network\""), std::string::npos) << com4;
  EXPECT_NE(com4.find("\"present\":true"), std::string::npos) << com4;
  EXPECT_TRUE(mapped.Connected());
}

}  // namespace
}  // namespace trelk::cli
