// tcp_serve PORT_FILE FILE [BYTES [PORT]]: a one-client TCP server on the
// loopback address for the tool's tests. Listens on 127.0.0.1 on a port the
// system picks (or PORT, as a server started again does), writes that port
// and a line end to PORT_FILE, waits at most 60 s for one client, sends it
// FILE (only its first BYTES bytes when given; "all" for all) in pieces of
// 1000 bytes a few milliseconds apart, and closes the connection.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using Socket = SOCKET;
#define close_socket closesocket
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using Socket = int;
#define close_socket close
#endif

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "tcp_serve: %s\n", what);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) return fail("usage: tcp_serve PORT_FILE FILE [BYTES [PORT]]");
  std::vector<char> data;
  FILE* f = std::fopen(argv[2], "rb");
  if (f == nullptr) return fail("cannot read the file");
  char piece[65536];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) data.insert(data.end(), piece, piece + n);
  std::fclose(f);
  if (argc >= 4 && std::strcmp(argv[3], "all") != 0)
    data.resize(std::min(data.size(), size_t(std::strtoull(argv[3], nullptr, 10))));

#ifdef _WIN32
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return fail("no sockets");
#endif
  const Socket listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(uint16_t(argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 0));
  const int reuse = 1;  // the port of a server that has just closed
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
             sizeof reuse);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail("cannot listen");
  const std::string port = std::to_string(ntohs(address.sin_port)) + "\n";
  const std::string temp = std::string(argv[1]) + ".new";
  FILE* out = std::fopen(temp.c_str(), "wb");
  if (out == nullptr || std::fwrite(port.data(), 1, port.size(), out) != port.size() ||
      std::fclose(out) != 0 || std::rename(temp.c_str(), argv[1]) != 0)
    return fail("cannot write the port file");

  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(listener, &ready);
  timeval wait = {60, 0};
  if (select(int(listener) + 1, &ready, nullptr, nullptr, &wait) != 1) return fail("no client");
  const Socket client = accept(listener, nullptr, nullptr);
  close_socket(listener);  // one client: another that tries now is refused
  for (size_t at = 0; at < data.size(); at += 1000) {
    const int chunk = int(std::min<size_t>(1000, data.size() - at));
    if (send(client, data.data() + at, chunk, 0) != chunk) return fail("cannot send");
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  close_socket(client);
  return 0;
}
